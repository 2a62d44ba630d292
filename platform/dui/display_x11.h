// Inside the display part of the kit (dui/display.h): a loop's connection to
// an X server and a window's X window.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dui/pointer_input.h"
#include "platform/dui/window_core.h"

namespace dui::detail {

struct Atoms {
  Atom wm_protocols, wm_delete_window, wm_state, wm_change_state, net_wm_ping, net_wm_name, utf8_string,
      net_wm_icon, net_wm_pid, motif_wm_hints, net_wm_state, net_wm_state_modal, net_wm_window_type,
      net_wm_window_type_normal, net_wm_window_type_dialog, net_supported, net_supporting_wm_check,
      net_wm_moveresize;
};

struct DisplayConnection {
  DisplayConnection() = default;
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  std::string requested;  // as the machine names it ("": DISPLAY)
  std::string name;       // the display opened
  ::Display* dpy = nullptr;
  int screen = 0;
  ::Window root = 0;
  ::Visual* visual = nullptr;
  int depth = 0;
  ::Colormap colormap = 0;
  bool own_colormap = false;
  bool see_through = false;  // a visual with alpha and a compositor that uses it
  ::XIM im = nullptr;
  ::GC gc = nullptr;  // for copying pictures to windows of the visual
  ::Cursor cursors[3] = {};  // by PointerShape: arrow, hand, I-beam
  Atoms atoms{};
  bool broken = false;  // the server went away: nothing more is sent
  // The display went away from this program once it was there (the server
  // ended, the connection was killed, another client destroyed one of our
  // windows), as at the end of a session: its windows end, and windows
  // made for it later end at once.
  bool lost = false;
  // The windows on it, by X window.
  std::map<::Window, std::weak_ptr<WindowCore>> windows;
};

struct DisplayWindow {
  DisplayWindow() = default;
  ~DisplayWindow();
  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  std::shared_ptr<DisplayConnection> conn;
  ::Window xid = 0;
  ::XIC ic = nullptr;

  // What the X window shows of the window's state. The client area lies
  // inside the window's shadow, when the screen can show one.
  int width = 0;  // client area
  int height = 0;
  win::RECT margins{0, 0, 0, 0};  // the shadow's room around it
  int OuterWidth() const { return width + margins.left + margins.right; }
  int OuterHeight() const { return height + margins.top + margins.bottom; }
  int x = 0;  // position on the screen, as last placed or moved
  int y = 0;
  bool placed = false;    // shown once: the position is the user's from then on
  bool mapped = false;    // asked to be shown (not withdrawn)
  bool viewable = false;  // the server maps it
  bool iconic = false;    // asked to be (or seen) minimised
  bool modal = false;
  std::u16string title;
  bool title_set = false;
  std::optional<win::UINT> icon;
  bool icon_set = false;
  win::RECT exposed{0, 0, 0, 0};  // parts of the X window to draw again
  bool background = false;        // its first frame is still its background
  std::uint64_t frames = 0;

  // Mouse and caption drag; positions in the client area.
  PointerState pointer;
  bool pointer_inside = false;
  int pointer_x = 0;
  int pointer_y = 0;
  bool dragging = false;
  PointerShape shape = PointerShape::kArrow;  // the X window's cursor
  int drag_root_x = 0;
  int drag_root_y = 0;
  int drag_window_x = 0;
  int drag_window_y = 0;
};

// The window of `core` on its display, when it has a usable one.
DisplayWindow* Usable(WindowCore& core);
// The display went away from this program (`why`, for the calls log): its
// windows end at the next pass of their loop (DisplayLost).
void LoseDisplay(DisplayConnection& conn, const std::string& why);

}  // namespace dui::detail

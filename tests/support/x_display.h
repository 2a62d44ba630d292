// A real X server for tests that put windows on a display, and the test's own
// view of it: finding a program's windows, reading their properties and what
// they show, and giving real input (the XTEST extension), as a person with a
// mouse and a keyboard would.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tools/xvfb/xvfb.h"

typedef struct _XDisplay Display;

namespace testing_support {

// Xvfb on a free display number (tools/xvfb), ready for connections; ended
// with the object. A server that does not start fails the test.
class XServer {
 public:
  explicit XServer(int width = 1280, int height = 1024);
  // ":N"; empty when the server did not start.
  const std::string& name() const { return server_.name(); }

 private:
  xvfb::Server server_;
};

struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// 0xRRGGBB pixels, row by row.
struct XPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  // A pixel; 0 outside the picture (a grab that failed, and said so, is empty).
  std::uint32_t at(int x, int y = 0) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

using XWindow = unsigned long;

// The pointer's picture: size, hot spot and ARGB pixels.
struct XCursorPicture {
  int width = 0;
  int height = 0;
  int x_hot = 0;
  int y_hot = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const XCursorPicture&) const = default;
};

class XScreen {
 public:
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // Top-level windows of process `pid` whose class (WM_CLASS) is
  // `window_class`, oldest first; only those the server shows unless `all`.
  // Under a window manager that reparents, they are found in its frames.
  std::vector<XWindow> Windows(int pid, const std::string& window_class, bool all = false);
  // Waits for a shown one that is not in `known`; 0 on time-out (the test fails).
  XWindow AwaitWindow(int pid, const std::string& window_class, const std::vector<XWindow>& known = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Place on the screen and size (of the client window itself); whether the
  // server shows it; bits per pixel.
  XRect Geometry(XWindow window);
  // The window's frame: the top-level window that holds it (the window
  // itself when no window manager reparented it).
  XWindow Frame(XWindow window);
  // Whether the frame of `upper` lies above the frame of `lower`.
  bool IsAbove(XWindow upper, XWindow lower);
  bool Viewable(XWindow window);
  int Depth(XWindow window);
  // Whether the window manager puts a window in a frame: a window of our own,
  // mapped and then destroyed again with its frame.
  bool WindowManagerFrames();
  // Takes the screen's compositing-manager selection, as a compositor does:
  // programs that start now may draw see-through windows.
  void ClaimCompositor();
  // Properties: a text (UTF-8), 32-bit numbers, atom names, WM_TRANSIENT_FOR, WM_STATE (-1: none).
  std::string Text(XWindow window, const std::string& property);
  std::vector<long> Numbers(XWindow window, const std::string& property);
  std::vector<std::string> AtomNames(XWindow window, const std::string& property);
  XWindow TransientFor(XWindow window);
  long WmState(XWindow window);

  // Input at client coordinates of `window`, or of the screen.
  void MoveTo(XWindow window, int x, int y);
  void MoveOnScreen(int x, int y);
  void Click(XWindow window, int x, int y);
  void ButtonDown();
  // Returns once the press and release have reached their window (past any
  // window manager that looks at them first).
  void ButtonUp();
  // Gives the characters of `utf8` that the keyboard lacks key codes of their
  // own (unused ones). Call it before the program under test connects: a
  // program may read the keyboard's map at any time, and a map that changes
  // under it can lose keys.
  void PrepareCharacters(const std::string& utf8);
  // Types UTF-8 text key by key: the keyboard's characters and those prepared.
  void Type(const std::string& utf8);
  // One key by its name ("Return", "BackSpace", "Left", "Home", ...).
  void Key(const std::string& name);

  // The window that has the keyboard's focus.
  XWindow KeyboardFocus();

  // The pointer as the screen shows it now (XFixes).
  XCursorPicture PointerPicture();
  // The pointer as the screen shows a shape of the cursor font
  // (<X11/cursorfont.h>), to compare with: shown for a moment over a window
  // of the test's own in the screen's corner. Call it before the program's
  // windows are up: the pointer leaves its place meanwhile.
  XCursorPicture FontCursorPicture(unsigned shape);

  // What the screen shows in `rect` of `window` (client coordinates).
  XPicture Grab(XWindow window, const XRect& rect);
  std::uint32_t Pixel(XWindow window, int x, int y) { return Grab(window, {x, y, 1, 1}).at(0, 0); }

  // What a taskbar or pager asks the window manager for: to close the
  // window (_NET_CLOSE_WINDOW; the window manager sends WM_DELETE_WINDOW),
  // to move and size it (_NET_MOVERESIZE_WINDOW) and to maximise it
  // (_NET_WM_STATE).
  void AskToClose(XWindow window);
  void AskToMoveResize(XWindow window, const XRect& to);
  void AskToMaximize(XWindow window);

  // What another client can do to a window that is not its own: end the
  // connection of the client that made it (XKillClient, as a "kill window"
  // tool does), or destroy it. Both return once the server has done it.
  void KillClientOf(XWindow window);
  void Destroy(XWindow window);

  // The window manager of the screen (_NET_SUPPORTING_WM_CHECK), by its
  // _NET_WM_NAME; empty while none manages it.
  std::string WindowManagerName();

 private:
  void KeyStroke(unsigned keycode, bool shift);
  // Waits until the pointer's events have reached their windows.
  void AwaitPointerDelivered();
  void SendToRoot(XWindow window, const std::string& message, const std::vector<long>& data);
  Display* dpy_ = nullptr;
  std::map<unsigned long, unsigned> spare_keycodes_;  // keysym -> key code given it
};

// A real window manager on the server, as a person's desktop has one:
// Openbox (full EWMH; it reparents windows into frames, places them, keeps
// dialogs above their owners, iconifies and closes them), run with the
// tests' own configuration (tools/window_manager/openbox-rc.xml) and a home
// of its own, so that the host's settings do not matter. Constructed, it
// manages the screen; ended with the object. A window manager that does not
// start fails the test.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  ShortHostFolder home_{"wm"};  // declared first, removed after the process ends
  std::unique_ptr<BackgroundProgram> process_;
};

}  // namespace testing_support

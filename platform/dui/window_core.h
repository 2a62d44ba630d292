// Inside the kit: what a window is made of, the loop of the thread that owns
// windows, and the published state and command channel of each window.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/controls.h"
#include "platform/dui/loop_signals.h"
#include "platform/win/ui.h"

namespace dui {
class WindowImplBase;
}  // namespace dui

namespace dui::detail {

struct ThreadLoop;

struct Timer {
  CControlUI* control = nullptr;
  win::UINT id = 0;
  win::UINT period_ms = 0;  // as asked
  std::chrono::steady_clock::time_point due;
  std::chrono::milliseconds interval{0};  // after the machine's time scale
};

// An open folder picker owned by a window (SHBrowseForFolderW).
struct FolderPickerState {
  std::u16string title;
  win::UINT flags = 0;
  bool answered = false;
  std::optional<std::u16string> answer;  // nothing: cancelled
};

// A Font element of the layout; sizes are pixels.
struct FontSpec {
  int id = 0;
  std::string face;
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool is_default = false;
};

// The Window element's look: attributes that the layout engine and the
// painter read (the others are kept in `attributes`).
struct WindowLook {
  std::vector<std::pair<std::string, std::string>> attributes;  // all of them, in document order
  win::RECT caption{0, 0, 0, 0};  // the part of the client area that moves the window
  int max_width = 0;  // maxinfo; 0: none
  int max_height = 0;
  bool transparent = false;  // bktrans: what no control covers stays see-through
  bool shadow = false;
  int shadow_size = 0;
  int shadow_dx = 0;  // shadowposition
  int shadow_dy = 0;
  win::DWORD shadow_color = 0xFF333333;
  // The Font table by id, and the id of its default font (none: the kit's).
  std::map<int, FontSpec> fonts;
  std::optional<int> default_font;
};

struct RenderCache;  // the painter's per-window state (dui/paint.cpp)
struct DisplayWindow;      // the window on the display (dui/display.h)
struct DisplayConnection;  // a loop's connection to the display

struct WindowCore {
  WindowImplBase* object = nullptr;
  std::shared_ptr<ThreadLoop> loop;
  std::thread::id thread;
  win::HWND hwnd = nullptr;
  std::u16string class_name;
  std::u16string title;
  win::DWORD style = 0;
  win::DWORD ex_style = 0;
  win::HWND owner = nullptr;
  std::unique_ptr<CControlUI> root;
  int width = 0;
  int height = 0;
  bool centered = false;
  std::optional<win::UINT> icon;
  bool visible = true;
  bool minimized = false;
  int disabled = 0;  // modal windows it owns
  bool modal = false;
  bool closed = false;
  // Its display went away and it is ending: its OnSystemClose is being
  // heard (once, also when the handler runs a modal loop).
  bool ending = false;
  win::UINT close_code = 0;
  bool destroyed = false;  // written under the loop's mutex
  std::vector<Timer> timers;
  std::optional<FolderPickerState> picker;
  // The control that takes typing (an edit box), or nullptr.
  CControlUI* focus = nullptr;
  // Where typing goes in the focused box's text (UTF-16 units).
  std::size_t caret = 0;
  // The window on the display; null without one.
  std::shared_ptr<DisplayWindow> display;

  // Geometry and drawing (dui/render.h).
  WindowLook look;
  bool needs_layout = true;
  int laid_out_width = -1;
  int laid_out_height = -1;
  // What changed on screen since the display and the picture last drew.
  win::RECT display_damage{0, 0, 0, 0};
  win::RECT picture_damage{0, 0, 0, 0};
  std::shared_ptr<RenderCache> render;
  // The published picture: the state it shows, and a newer one that waits.
  std::uint64_t picture_seq = 0;
  bool picture_pending = false;
  std::chrono::steady_clock::time_point picture_written{};

  // Publishing and commands.
  bool dirty = true;
  std::uint64_t seq = 0;
  std::filesystem::path state_file;
  std::filesystem::path command_file;
  std::uint64_t command_offset = 0;
  std::string command_partial;
  bool command_overlong = false;  // the line being read is past the bound: its bytes are dropped
  // Whole lines read and not yet carried out; nullopt: a line too long.
  std::deque<std::optional<std::string>> command_lines;
  // What stood in the channel's place when it was last looked at ("" for a file or none).
  std::string command_fault;
  std::uint64_t commands_read = 0;
  // The results of the last commands by their number (from 1), oldest first.
  std::deque<std::pair<std::uint64_t, std::string>> command_results;
  // Commands of this window that wait in a modal window or picker they opened.
  std::vector<std::uint64_t> waiting_commands;

  CControlUI* Find(std::u16string_view name) const;
  // Something to publish changed.
  void Changed() { dirty = true; }
  // `rect` must be drawn again (and published).
  void Invalidate(const win::RECT& rect);
  // Controls may have moved: lay out again before the next drawing.
  void RequestLayout() {
    needs_layout = true;
    dirty = true;
  }
};

// The windows of one thread and the tasks posted to them.
struct ThreadLoop {
  std::mutex mutex;
  LoopSignals signals;
  std::deque<std::pair<std::weak_ptr<WindowCore>, std::function<void()>>> tasks;
  bool poked = false;
  std::vector<std::weak_ptr<WindowCore>> windows;  // window thread only
  // Commands being carried out on this thread, innermost last.
  std::vector<std::pair<std::weak_ptr<WindowCore>, std::uint64_t>> executing;
  // The display this thread's windows are on (opened with the first one).
  std::shared_ptr<DisplayConnection> display;
};

// How long a loop with nothing to do sleeps at most; it wakes earlier for
// posted tasks, command lines, display input and timers.
constexpr std::chrono::milliseconds kIdleWait{1000};

// The loop of the calling thread, made on first use.
std::shared_ptr<ThreadLoop> CurrentThreadLoop();
// One pass: waits up to `max_wait` (less when a timer is due) for posted
// tasks, new command lines or display input, then runs the tasks, the
// display's input, the due timers and the new commands of every window of
// the thread, brings the display up to date and publishes what changed.
void RunOnce(ThreadLoop& loop, std::chrono::milliseconds max_wait);
void Poke(ThreadLoop& loop);
// Hands `task` to the loop of `core`'s thread; false once the window is destroyed.
bool PostTask(const std::shared_ptr<WindowCore>& core, std::function<void()> task);

// Every live window of this process, by handle.
void RegisterWindow(const std::shared_ptr<WindowCore>& core);
void UnregisterWindow(win::HWND hwnd);
std::shared_ptr<WindowCore> LocalWindow(win::HWND hwnd);

// A fresh handle: this process's id and a serial number.
win::HWND NewWindowHandle();
std::uint32_t ProcessOfHandle(win::HWND hwnd);

// State file and command channel.
std::filesystem::path UiFolder();
void OpenChannel(WindowCore& core);
// Writes the state file (and the picture, when it is due: pictures are
// encoded at most every 100 ms, the latest state first).
void Publish(WindowCore& core);
// When the window's picture waits for its turn: when that comes.
std::optional<std::chrono::steady_clock::time_point> PictureDue(const WindowCore& core);
// Writes a waiting picture whose turn has come, and the state that names it.
void FlushPicture(WindowCore& core);
void PollCommands(WindowCore& core);
// A modal loop starts on this thread: the commands being carried out wait in it.
void MarkCommandsWaiting(ThreadLoop& loop);
// A user's click on a control, from the command channel or the display: the
// window hears it when the control is shown and enabled and the window takes
// input; a tick box flips after. "ok", or why nothing was done.
std::string UserClick(WindowCore& core, CControlUI* control);
// The system's close command (the window manager's close, the command
// channel's "close"): "ok", or why the window did not take it.
std::string SystemClose(WindowCore& core);
// ShowWindow on a window of this thread.
win::BOOL ApplyShow(WindowCore& core, int show);

}  // namespace dui::detail

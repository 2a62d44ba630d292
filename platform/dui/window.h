// The kit's windows: a window is built from a layout file of the skin zip,
// finds its controls by name, gets "click" and "timer" notifications (and
// "return", "textchanged" and "maxtext" from a focused edit box, "escape"
// from the keyboard) on the thread that created it, and runs a modal loop
// until it is closed.
//
// Each window is drawn into a picture of its own, shown on the machine's
// display when it has one (dui/display.h), and published with its state;
// user actions come from the display and from two files in the machine
// folder (docs/ARCHITECTURE.md, "UI kit"):
//   <machine>/ui/<pid>-<class>.json      its state, rewritten on every change
//   <machine>/ui/<pid>-<class>.png       its picture
//   <machine>/ui/<pid>-<class>.commands  JSON lines a test appends: clicks,
//                                        ticks, typing, closing, showing, and
//                                        the answer of an open folder picker
// so tests drive real installer processes as a user would.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dui/controls.h"
#include "platform/win/ui.h"

namespace dui {

struct Notification {
  std::string type;            // "click", "timer", "return", "textchanged", "maxtext", "escape"
  CControlUI* sender = nullptr;  // none for "escape"
  std::uintptr_t timer_id = 0;  // for "timer"
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(Notification& message) = 0;
};

class WindowImplBase : public INotifyUI {
 public:
  WindowImplBase();
  // Destroys the window if it is still there.
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  virtual std::u16string GetWindowClassName() const = 0;
  virtual std::u16string GetSkinFile() = 0;
  // Folder of the skin file inside the zip; empty: its root.
  virtual std::u16string GetSkinFolder() { return u""; }
  // Called once the layout is built, before Create returns.
  virtual void InitWindow() {}
  void Notify(Notification&) override {}
  // The system closes the window (the window manager's close, SC_CLOSE, the
  // command channel's "close", the end of the display it was on, which
  // closes it even while it waits for a modal window of its own): called on
  // the window's thread just before the window closes with code 0, unless it
  // closes itself here with a code of its own. A window that closes itself
  // through Close does not come here.
  virtual void OnSystemClose() {}

  // Builds the window from its layout. Position and size CW_USEDEFAULT / 0:
  // the layout's size. Null (and a line in the calls log) when the skin or
  // the layout cannot be read.
  win::HWND Create(win::HWND owner, std::u16string_view title, win::DWORD style, win::DWORD ex_style,
                   int x = win::CW_USEDEFAULT, int y = win::CW_USEDEFAULT, int cx = 0, int cy = 0);
  void CenterWindow();
  // The executable's icon resource.
  void SetIcon(win::UINT resource_id);
  void ResizeClient(int cx, int cy);
  // Runs the thread's loop until the window closes; disables the owner
  // meanwhile. Returns the close code; -1 (as UINT) for a window that does not exist.
  win::UINT ShowModal();
  // Closes the window with `code` (from any thread).
  void Close(win::UINT code = 1);
  // WM_SYSCOMMAND with SC_MINIMIZE, SC_RESTORE or SC_CLOSE; WM_CLOSE.
  win::LRESULT SendMessage(win::UINT message, win::WPARAM wparam = 0, win::LPARAM lparam = 0);
  win::HWND GetHWND() const;

  CControlUI* FindControl(std::u16string_view name) const;
  // The control when it exists and is of kit class T (or derived), else nullptr.
  template <typename T>
  T* FindControlAs(std::u16string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // Runs `task` on the window's thread, in posting order, from any thread.
  // False (the task is dropped) when the window does not exist or is gone.
  bool Post(std::function<void()> task);
  // True on the thread that created the window.
  bool IsWindowThread() const;

 protected:
  // The layout's markup: the skin file from the skin zip. Windows of the
  // layer itself (the folder picker) give their own.
  virtual bool ReadLayout(std::string& markup, std::string& error);

 private:
  std::shared_ptr<detail::WindowCore> Core() const;

  mutable std::mutex core_mutex_;  // Post and Close may come from other threads
  std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace dui

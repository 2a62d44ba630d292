// The X server's events for the kit's windows (dui/display.h): drawing what
// was exposed, the window manager's close and minimise, the mouse and the
// keyboard.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dui/display.h"
#include "platform/dui/display_x11.h"
#include "platform/dui/rect.h"

namespace dui::detail {
namespace {

constexpr long kMoveResizeMove = 8;    // _NET_WM_MOVERESIZE_MOVE
constexpr long kFromApplication = 1;  // source indication of a client message

// The 32-bit items of a property of `window`.
std::vector<long> Items(DisplayConnection& c, ::Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(c.dpy, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data != nullptr) XFree(data);
  return out;
}

// WM_STATE: the window manager's view of a window (1 normal, 3 iconic).
long WmState(DisplayConnection& c, ::Window xid) {
  const std::vector<long> state = Items(c, xid, c.atoms.wm_state, c.atoms.wm_state);
  return state.empty() ? -1 : state[0];
}

// Whether a window manager that moves windows at a client's request runs
// now (asked at each press: the user may change window managers).
bool WindowManagerMoves(DisplayConnection& c) {
  const std::vector<long> check = Items(c, c.root, c.atoms.net_supporting_wm_check, XA_WINDOW);
  if (check.empty()) return false;
  // A window manager that ended leaves its check window named; a live one names it on itself too.
  const std::vector<long> self = Items(c, static_cast<::Window>(check[0]), c.atoms.net_supporting_wm_check, XA_WINDOW);
  if (self.empty() || self[0] != check[0]) return false;
  const std::vector<long> supported = Items(c, c.root, c.atoms.net_supported, XA_ATOM);
  return std::find(supported.begin(), supported.end(), static_cast<long>(c.atoms.net_wm_moveresize)) !=
         supported.end();
}

// A click on a window that waits for a modal window of its own brings that
// one to the front.
void RaiseModalOf(ThreadLoop& loop, const WindowCore& owner) {
  for (const auto& weak : loop.windows) {
    auto other = weak.lock();
    if (!other || other->destroyed || other->owner != owner.hwnd || !other->modal) continue;
    if (DisplayWindow* w = Usable(*other)) XRaiseWindow(w->conn->dpy, w->xid);
  }
}

void OnClientMessage(DisplayConnection& c, WindowCore& core, XClientMessageEvent& e) {
  if (e.message_type != c.atoms.wm_protocols || e.format != 32) return;
  const Atom protocol = static_cast<Atom>(e.data.l[0]);
  if (protocol == c.atoms.net_wm_ping) {
    e.window = c.root;
    XSendEvent(c.dpy, c.root, False, SubstructureNotifyMask | SubstructureRedirectMask,
               reinterpret_cast<XEvent*>(&e));
  } else if (protocol == c.atoms.wm_delete_window) {
    if (SystemClose(core) != "ok") RaiseModalOf(*core.loop, core);
  }
}

void OnKey(DisplayWindow& w, WindowCore& core, XKeyEvent& e) {
  if (!TakesUserInput(core)) return;
  std::string text(64, '\0');
  KeySym keysym = NoSymbol;
  int length = 0;
  if (w.ic != nullptr) {
    Status status = 0;
    length = Xutf8LookupString(w.ic, &e, text.data(), static_cast<int>(text.size()), &keysym, &status);
    if (status == XBufferOverflow) {
      text.resize(static_cast<std::size_t>(length) + 1);
      length = Xutf8LookupString(w.ic, &e, text.data(), static_cast<int>(text.size()), &keysym, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) length = 0;
    if (status != XLookupKeySym && status != XLookupBoth) keysym = NoSymbol;
  } else {
    length = XLookupString(&e, text.data(), static_cast<int>(text.size()), &keysym, nullptr);
  }
  switch (keysym) {
    case XK_BackSpace: EditKeyPressed(core, EditKey::kBackspace); return;
    case XK_Delete: case XK_KP_Delete: EditKeyPressed(core, EditKey::kDelete); return;
    case XK_Left: case XK_KP_Left: EditKeyPressed(core, EditKey::kLeft); return;
    case XK_Right: case XK_KP_Right: EditKeyPressed(core, EditKey::kRight); return;
    case XK_Home: case XK_KP_Home: EditKeyPressed(core, EditKey::kHome); return;
    case XK_End: case XK_KP_End: EditKeyPressed(core, EditKey::kEnd); return;
    case XK_Return: case XK_KP_Enter: EditKeyPressed(core, EditKey::kReturn); return;
    case XK_Escape: EscapePressed(core); return;
    default: break;
  }
  // Shortcuts with Ctrl or Alt type nothing.
  if (length > 0 && (e.state & (ControlMask | Mod1Mask)) == 0)
    TextTyped(core, std::string_view(text.data(), static_cast<std::size_t>(length)));
}

void OnButtonPress(DisplayConnection& c, DisplayWindow& w, WindowCore& core, XButtonEvent& e) {
  if (!TakesUserInput(core)) {
    RaiseModalOf(*core.loop, core);
    return;
  }
  if (e.button != Button1) return;
  w.pointer_inside = true;
  w.pointer_x = e.x - w.margins.left;
  w.pointer_y = e.y - w.margins.top;
  if (PointerPressed(core, w.pointer, w.pointer_x, w.pointer_y) != Press::kCaption) return;
  // The caption moves the window while the button is held: by the window
  // manager when it can (it moves the frame, snaps to edges, and knows the
  // window moves), else by the window itself.
  if (WindowManagerMoves(c)) {
    XUngrabPointer(c.dpy, e.time);  // the press's grab: the window manager takes the pointer
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = w.xid;
    m.xclient.message_type = c.atoms.net_wm_moveresize;
    m.xclient.format = 32;
    m.xclient.data.l[0] = e.x_root;
    m.xclient.data.l[1] = e.y_root;
    m.xclient.data.l[2] = kMoveResizeMove;
    m.xclient.data.l[3] = Button1;
    m.xclient.data.l[4] = kFromApplication;
    XSendEvent(c.dpy, c.root, False, SubstructureNotifyMask | SubstructureRedirectMask, &m);
    XFlush(c.dpy);
    return;
  }
  ::Window child = None;
  int x = 0, y = 0;
  XTranslateCoordinates(c.dpy, w.xid, c.root, 0, 0, &x, &y, &child);
  w.dragging = true;
  w.drag_root_x = e.x_root;
  w.drag_root_y = e.y_root;
  w.drag_window_x = x;
  w.drag_window_y = y;
}

void OnMotion(DisplayConnection& c, DisplayWindow& w, WindowCore& core, XMotionEvent& e) {
  // Only where the mouse is now matters: motions queued right behind this one
  // are skipped, but never past a press or release.
  while (XEventsQueued(c.dpy, QueuedAlready) > 0) {
    XEvent next;
    XPeekEvent(c.dpy, &next);
    if (next.type != MotionNotify || next.xmotion.window != w.xid) break;
    XNextEvent(c.dpy, &next);
    e = next.xmotion;
  }
  w.pointer_inside = true;
  w.pointer_x = e.x - w.margins.left;
  w.pointer_y = e.y - w.margins.top;
  if (w.dragging) {
    w.x = w.drag_window_x + (e.x_root - w.drag_root_x);
    w.y = w.drag_window_y + (e.y_root - w.drag_root_y);
    XMoveWindow(c.dpy, w.xid, w.x, w.y);
    return;
  }
  PointerMoved(core, w.pointer, w.pointer_x, w.pointer_y);
}

void Dispatch(DisplayConnection& c, DisplayWindow& w, WindowCore& core, XEvent& e) {
  switch (e.type) {
    case Expose:
      w.exposed = Union(w.exposed, {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                    e.xexpose.y + e.xexpose.height});
      break;
    case MapNotify:
      w.viewable = true;
      if (w.iconic || core.minimized) {  // the window manager restored it
        w.iconic = false;
        core.minimized = false;
        core.Changed();
      }
      break;
    case UnmapNotify:
      w.viewable = false;
      if (w.mapped && WmState(c, w.xid) == IconicState && !core.minimized) {  // minimised by the window manager
        w.iconic = true;
        core.minimized = true;
        core.Changed();
      }
      break;
    case ConfigureNotify:
      // The window manager tells where it put the window (on the screen):
      // moved by the user, say.
      if (e.xconfigure.send_event) {
        w.x = e.xconfigure.x;
        w.y = e.xconfigure.y;
      }
      break;
    case ClientMessage: OnClientMessage(c, core, e.xclient); break;
    case DestroyNotify:
      // We take our own windows out of the table before destroying them, so
      // this is another client's doing: as when the server goes, the
      // program's windows end.
      if (e.xdestroywindow.window == w.xid) LoseDisplay(c, "window destroyed by another client");
      break;
    case FocusIn:
      if (w.ic != nullptr) XSetICFocus(w.ic);
      break;
    case FocusOut:
      if (w.ic != nullptr) XUnsetICFocus(w.ic);
      break;
    case KeyPress: OnKey(w, core, e.xkey); break;
    case ButtonPress: OnButtonPress(c, w, core, e.xbutton); break;
    case ButtonRelease:
      if (e.xbutton.button != Button1) break;
      if (w.dragging) {
        w.dragging = false;
        break;
      }
      // The click may open a modal window or close this one: nothing of `w` is used after.
      PointerReleased(core, w.pointer, e.xbutton.x - w.margins.left, e.xbutton.y - w.margins.top);
      break;
    case MotionNotify: OnMotion(c, w, core, e.xmotion); break;
    case EnterNotify:
      w.pointer_inside = true;
      w.pointer_x = e.xcrossing.x - w.margins.left;
      w.pointer_y = e.xcrossing.y - w.margins.top;
      if (!w.dragging) PointerMoved(core, w.pointer, w.pointer_x, w.pointer_y);
      break;
    case LeaveNotify:
      if (e.xcrossing.mode != NotifyNormal) break;  // grabs of a press keep the mouse ours
      w.pointer_inside = false;
      PointerMoved(core, w.pointer, -1, -1);
      break;
    default: break;
  }
}

}  // namespace

void HandleDisplayInput(ThreadLoop& loop) {
  std::shared_ptr<DisplayConnection> conn = loop.display;
  if (!conn || conn->broken) return;
  while (!conn->broken && XPending(conn->dpy) > 0) {
    XEvent e;
    XNextEvent(conn->dpy, &e);
    if (XFilterEvent(&e, None)) continue;  // the input method's
    if (e.type == MappingNotify) {  // another keyboard layout: keys mean other things now
      XRefreshKeyboardMapping(&e.xmapping);
      continue;
    }
    const auto it = conn->windows.find(e.xany.window);
    if (it == conn->windows.end()) continue;
    std::shared_ptr<WindowCore> core = it->second.lock();
    if (!core || core->destroyed) continue;
    std::shared_ptr<DisplayWindow> w = core->display;  // kept while its handler runs
    if (!w || w->xid == 0) continue;
    Dispatch(*conn, *w, *core, e);
  }
}

}  // namespace dui::detail

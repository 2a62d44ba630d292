// The least of a window manager, for tests of windows on a display: it shows
// what asks to be shown, places and sizes windows as they ask, and minimises
// (unmaps, WM_STATE iconic) a window that asks for it (WM_CHANGE_STATE, as
// XIconifyWindow sends it). WM_STATE says normal or iconic throughout.
//
//   DISPLAY=:N wm_standin
//
// It prints "ready" once it manages the screen and runs until it is ended.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {

bool refused = false;

int OnError(Display*, XErrorEvent* e) {
  // Another window manager holds the screen; other errors (a window gone meanwhile) do not matter.
  if (e->request_code == 2 /* ChangeWindowAttributes */) refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "wm_standin: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(OnError);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy, False);
  if (refused) {
    std::fprintf(stderr, "wm_standin: another window manager runs\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  const Atom change_state = XInternAtom(dpy, "WM_CHANGE_STATE", False);
  auto set_state = [&](Window w, long state) {
    const long value[2] = {state, None};
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
  };
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapRequest) {
      set_state(e.xmaprequest.window, NormalState);
      XMapWindow(dpy, e.xmaprequest.window);
    } else if (e.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = e.xconfigurerequest;
      XWindowChanges c{};
      c.x = r.x;
      c.y = r.y;
      c.width = r.width;
      c.height = r.height;
      c.border_width = r.border_width;
      c.sibling = r.above;
      c.stack_mode = r.detail;
      XConfigureWindow(dpy, r.window, static_cast<unsigned>(r.value_mask), &c);
    } else if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState) {
      set_state(e.xclient.window, IconicState);
      XUnmapWindow(dpy, e.xclient.window);
    }
    XFlush(dpy);
  }
}

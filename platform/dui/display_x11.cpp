// The connection to the X server and each window's X window (dui/display.h).
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dui/display.h"
#include "platform/dui/display_x11.h"
#include "platform/dui/render.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/trace.h"

namespace dui::detail {
namespace {

// Requests that fail (a window that went away meanwhile, ...) are not fatal.
int IgnoreError(::Display*, XErrorEvent*) { return 0; }
int QuietIoError(::Display*) { return 0; }

// The server went away, or our connection to it was killed: nothing more
// can be sent, and the windows on it end (LoseDisplay).
void ConnectionLost(::Display*, void* data) {
  auto* conn = static_cast<DisplayConnection*>(data);
  conn->broken = true;
  LoseDisplay(*conn, "lost");
}

void InternAtoms(DisplayConnection& c) {
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
                         "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_ICON", "_NET_WM_PID", "_MOTIF_WM_HINTS",
                         "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_SUPPORTED",
                         "_NET_SUPPORTING_WM_CHECK", "_NET_WM_MOVERESIZE"};
  constexpr int kCount = sizeof names / sizeof names[0];
  static_assert(sizeof(Atoms) == kCount * sizeof(Atom));
  XInternAtoms(c.dpy, const_cast<char**>(names), kCount, False, reinterpret_cast<Atom*>(&c.atoms));
}

// With a compositor on the screen and a visual with alpha, see-through parts
// of a window show what lies beneath; otherwise windows are opaque.
void ChooseVisual(DisplayConnection& c) {
  c.visual = DefaultVisual(c.dpy, c.screen);
  c.depth = DefaultDepth(c.dpy, c.screen);
  c.colormap = DefaultColormap(c.dpy, c.screen);
  const std::string selection = "_NET_WM_CM_S" + std::to_string(c.screen);
  XVisualInfo info;
  if (XGetSelectionOwner(c.dpy, XInternAtom(c.dpy, selection.c_str(), False)) == None ||
      !XMatchVisualInfo(c.dpy, c.screen, 32, TrueColor, &info))
    return;
  c.visual = info.visual;
  c.depth = info.depth;
  c.colormap = XCreateColormap(c.dpy, c.root, c.visual, AllocNone);
  c.own_colormap = true;
  c.see_through = true;
}

void OpenInputMethod(DisplayConnection& c) {
  // The user's input method (XMODIFIERS) when there is one, else the built-in one.
  XSetLocaleModifiers("");
  c.im = XOpenIM(c.dpy, nullptr, nullptr, nullptr);
  if (c.im == nullptr) {
    XSetLocaleModifiers("@im=none");
    c.im = XOpenIM(c.dpy, nullptr, nullptr, nullptr);
  }
}

std::shared_ptr<DisplayConnection> Connect(const std::string& name) {
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    XSetErrorHandler(IgnoreError);
    XSetIOErrorHandler(QuietIoError);
    // A server that goes away ends the windows, not the program: a write to
    // its closed connection fails instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
  });
  auto c = std::make_shared<DisplayConnection>();
  c->name = name.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : name;
  c->dpy = c->name.empty() ? nullptr : XOpenDisplay(c->name.c_str());
  if (c->dpy == nullptr) {
    // Windows nobody can see would hold the program (and whatever it holds)
    // for good: they end as on a display that went away, and the person who
    // started it learns why.
    const std::string what = c->name.empty() ? "DISPLAY is unset" : "display " + c->name + " cannot be opened";
    platform::RecordCall("dui.display: " + what + ": its windows end");
    static std::once_flag said;
    std::call_once(said, [&] {
      std::fprintf(stderr, "%s: no window can be shown: %s (/S installs without windows)\n",
                   program_invocation_short_name, what.c_str());
    });
    c->broken = true;
    c->lost = true;
    return c;
  }
  ::fcntl(ConnectionNumber(c->dpy), F_SETFD, FD_CLOEXEC);  // programs the installer starts do not inherit it
  XSetIOErrorExitHandler(c->dpy, ConnectionLost, c.get());
  c->screen = DefaultScreen(c->dpy);
  c->root = RootWindow(c->dpy, c->screen);
  InternAtoms(*c);
  ChooseVisual(*c);
  OpenInputMethod(*c);
  // The shapes of the server's cursor font, which every X server has.
  c->cursors[static_cast<int>(PointerShape::kArrow)] = XCreateFontCursor(c->dpy, XC_left_ptr);
  c->cursors[static_cast<int>(PointerShape::kHand)] = XCreateFontCursor(c->dpy, XC_hand2);
  c->cursors[static_cast<int>(PointerShape::kIBeam)] = XCreateFontCursor(c->dpy, XC_xterm);
  return c;
}

long EventMask() {
  return ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
         EnterWindowMask | LeaveWindowMask | KeyPressMask | FocusChangeMask;
}

void SetIdentity(DisplayConnection& c, ::Window xid, const WindowCore& core) {
  std::string cls = platform::Utf16To8(core.class_name);
  XClassHint hint{cls.data(), cls.data()};
  XSetClassHint(c.dpy, xid, &hint);
  const long pid = ::getpid();
  XChangeProperty(c.dpy, xid, c.atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(c.dpy, xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::strlen(host)));
  }
  Atom protocols[] = {c.atoms.wm_delete_window, c.atoms.net_wm_ping};
  XSetWMProtocols(c.dpy, xid, protocols, 2);
  // The skin draws the whole window, caption included: no frame from the window manager.
  const long motif[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
  XChangeProperty(c.dpy, xid, c.atoms.motif_wm_hints, c.atoms.motif_wm_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
}

}  // namespace

void LoseDisplay(DisplayConnection& conn, const std::string& why) {
  if (conn.lost) return;
  conn.lost = true;
  platform::RecordCall("dui.display " + conn.name + " " + why + ": its windows end");
}

DisplayConnection::~DisplayConnection() {
  if (dpy == nullptr) return;
  if (gc != nullptr) XFreeGC(dpy, gc);
  for (::Cursor cursor : cursors)
    if (cursor != 0) XFreeCursor(dpy, cursor);
  if (im != nullptr) XCloseIM(im);
  if (own_colormap && !broken) XFreeColormap(dpy, colormap);
  XCloseDisplay(dpy);
}

DisplayWindow::~DisplayWindow() {
  if (!conn || xid == 0) return;
  conn->windows.erase(xid);
  if (conn->broken) return;
  if (ic != nullptr) XDestroyIC(ic);
  XDestroyWindow(conn->dpy, xid);
  XFlush(conn->dpy);
}

std::optional<std::string> MachineDisplay() {
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui != d.end() && ui->is_object()) {
    const auto display = ui->find("display");
    if (display != ui->end()) {
      if (display->is_boolean() && !display->get<bool>()) return std::nullopt;
      if (display->is_string() && !display->get<std::string>().empty()) return display->get<std::string>();
    }
  }
  return std::string();  // DISPLAY's, also when it is unset: Connect says so
}

DisplayWindow* Usable(WindowCore& core) {
  DisplayWindow* w = core.display.get();
  return w != nullptr && w->xid != 0 && !w->conn->broken ? w : nullptr;
}

void AttachDisplay(WindowCore& core) {
  const std::optional<std::string> name = MachineDisplay();
  if (!name) return;
  ThreadLoop& loop = *core.loop;
  // A loop keeps its connection; a test that moved to a machine with another
  // display gets a new one once the old one has no windows left.
  if (!loop.display || (loop.display->requested != *name && loop.display->windows.empty())) {
    loop.display = Connect(*name);
    loop.display->requested = *name;
  }
  std::shared_ptr<DisplayConnection> conn = loop.display;
  std::shared_ptr<WindowCore> self = LocalWindow(core.hwnd);
  if (conn->lost) {
    // Made for a display that is gone: the window has no place anywhere
    // and ends at the next pass of its loop.
    core.display = std::make_shared<DisplayWindow>();
    core.display->conn = conn;
    return;
  }
  if (conn->broken || !self) return;

  XSetWindowAttributes a{};
  a.background_pixmap = None;  // nothing is cleared: the window's picture is copied in whole
  a.border_pixel = 0;
  a.colormap = conn->colormap;
  a.event_mask = EventMask();
  a.cursor = conn->cursors[static_cast<int>(PointerShape::kArrow)];
  auto w = std::make_shared<DisplayWindow>();
  w->conn = conn;
  w->width = std::max(1, core.width);
  w->height = std::max(1, core.height);
  if (conn->see_through) w->margins = ShadowMargins(core);
  w->xid = XCreateWindow(conn->dpy, conn->root, 0, 0, static_cast<unsigned>(w->OuterWidth()),
                         static_cast<unsigned>(w->OuterHeight()), 0, conn->depth, InputOutput, conn->visual,
                         CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask | CWCursor, &a);
  if (w->xid == 0) return;
  SetIdentity(*conn, w->xid, core);
  if (conn->im != nullptr) {
    w->ic = XCreateIC(conn->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w->xid,
                      XNFocusWindow, w->xid, nullptr);
    long filter = 0;
    if (w->ic != nullptr && XGetICValues(w->ic, XNFilterEvents, &filter, nullptr) == nullptr)
      XSelectInput(conn->dpy, w->xid, EventMask() | filter);
  }
  if (conn->gc == nullptr) conn->gc = XCreateGC(conn->dpy, w->xid, 0, nullptr);
  conn->windows[w->xid] = self;
  core.display = std::move(w);
}

bool OnDisplay(WindowCore& core) { return Usable(core) != nullptr; }

bool DisplayLost(const WindowCore& core) { return core.display && core.display->conn->lost; }

void DetachDisplay(WindowCore& core) { core.display.reset(); }

int DisplayInputFd(ThreadLoop& loop) {
  return loop.display && !loop.display->broken ? ConnectionNumber(loop.display->dpy) : -1;
}

bool DisplayWorkPending(ThreadLoop& loop) {
  if (!loop.display || loop.display->broken) return false;
  // A window waits to appear (it was made or shown since the last pass).
  for (const auto& [xid, weak] : loop.display->windows) {
    auto core = weak.lock();
    if (core && !core->destroyed && core->display && core->visible && !core->display->mapped) return true;
  }
  // Also sends what is still buffered, before the loop sleeps.
  return XPending(loop.display->dpy) > 0;
}

std::uint64_t DisplayFrames(const WindowCore& core) { return core.display ? core.display->frames : 0; }

void DisplayRoundTrip(WindowCore& core) {
  if (DisplayWindow* w = Usable(core)) XSync(w->conn->dpy, False);
}

}  // namespace dui::detail

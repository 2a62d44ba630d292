/*
 * Test-side X11 helpers: XServer starts an Xvfb, XScreen opens its own connection to it, and
 * WindowManager runs Openbox on it. XScreen finds a process's windows by walking the window tree
 * and matching WM_CLASS and _NET_WM_PID, reads properties and pixels, and fakes mouse and keyboard
 * input through XTEST. Most calls end with XSync, so they return only after the server has handled
 * the request. Characters the keyboard lacks must go through PrepareCharacters before Type can
 * send them. The WindowManager constructor waits until Openbox names itself on the root and has
 * framed a probe window.
 */
#include "tests/support/x_display.h"

// Before the X headers, whose macros (None, Bool, ...) clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "tests/support/ui_driver.h"

namespace testing_support {
namespace {

// Code points of UTF-8 text (the tests' own text: no checks).
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. For "é" (C3 A9), C3 gives n=2 and cp = C3 & 0x1F = 0x03, then (0x03 << 6) |
    // (0xA9 & 0x3F) = 0xE9.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    // A sequence cut short by the end of the string keeps the bits read so far; i still advances
    // by n, past the end, which ends the loop.
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Scales one masked colour channel to 0..255. For a 16-bit red mask 0xF800 the shift is 11 and the
// range is 31, so a red field of 16 gives 16*255/31 = 131.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  // Returning early also keeps the shift loop below from running forever on a zero mask.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

XServer::XServer(int width, int height) : server_(width, height) {
  // The object is still built when the server fails; name() stays empty and the test is marked
  // failed.
  if (name().empty()) ADD_FAILURE() << server_.error();
}

namespace {
// A window of the program under test may go away between two requests.
int IgnoreError(Display*, XErrorEvent*) { return 0; }
}  // namespace

XScreen::XScreen(const std::string& display) {
  // The handler is process-wide, so a BadWindow from a vanished window does not end the test
  // process; the affected calls just report failure through their return values.
  XSetErrorHandler(IgnoreError);
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) ADD_FAILURE() << "cannot open display " << display;
}

XScreen::~XScreen() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

namespace {

// The children of `window`, bottom to top.
std::vector<::Window> Children(Display* dpy, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  // A window that is already gone yields no children.
  if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return out;
  out.assign(children, children + count);
  if (children != nullptr) XFree(children);
  return out;
}

}  // namespace

std::vector<XWindow> XScreen::Windows(int pid, const std::string& window_class, bool all) {
  std::vector<XWindow> out;
  if (dpy_ == nullptr) return out;
  // The root's children, and theirs: a reparenting window manager puts each
  // client window into a frame of its own (a level or two down).
  std::vector<std::pair<::Window, int>> pending;
  // Depth-first walk with an explicit stack; the depth counts levels below the root's children.
  for (::Window w : Children(dpy_, DefaultRootWindow(dpy_))) pending.emplace_back(w, 0);
  while (!pending.empty()) {
    const auto [window, depth] = pending.back();
    pending.pop_back();
    XClassHint hint{};
    // Only windows without a class hint are searched further, and only to three levels down; a
    // window with a hint is matched or skipped but never descended into.
    if (!XGetClassHint(dpy_, window, &hint)) {
      if (depth < 3)
        for (::Window w : Children(dpy_, window)) pending.emplace_back(w, depth + 1);
      continue;
    }
    const bool same_class = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    const auto pids = Numbers(window, "_NET_WM_PID");
    // The first _NET_WM_PID value must equal pid; a window that does not set the property is
    // skipped.
    if (!same_class || pids.empty() || pids[0] != pid) continue;
    if (all || Viewable(window)) out.push_back(window);
  }
  // Sorting by id puts the oldest window first.
  std::sort(out.begin(), out.end());  // ids grow as a client makes windows
  return out;
}

XWindow XScreen::AwaitWindow(int pid, const std::string& window_class, const std::vector<XWindow>& known,
                             std::chrono::milliseconds timeout) {
  XWindow found = 0;
  Eventually(
      [&] {
        for (XWindow w : Windows(pid, window_class))
          if (std::find(known.begin(), known.end(), w) == known.end()) found = w;
        return found != 0;
      },
      timeout);
  if (found == 0) ADD_FAILURE() << "no new window of class " << window_class << " on the screen";
  return found;
}

XRect XScreen::Geometry(XWindow window) {
  XWindowAttributes a{};
  if (dpy_ == nullptr || !XGetWindowAttributes(dpy_, window, &a)) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  // Translating the client origin to the root gives its place on the screen even when it sits
  // inside a frame.
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

XWindow XScreen::Frame(XWindow window) {
  for (::Window w = window;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A window that no longer exists gives 0.
    if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    // The loop climbs parents until the parent is the root; that last window is the frame.
    if (parent == root) return w;
    w = parent;
  }
}

bool XScreen::IsAbove(XWindow upper, XWindow lower) {
  const std::vector<::Window> stack = Children(dpy_, DefaultRootWindow(dpy_));
  const auto a = std::find(stack.begin(), stack.end(), Frame(upper));
  const auto b = std::find(stack.begin(), stack.end(), Frame(lower));
  // The root's children come bottom to top, so the later position is the higher one; either frame
  // missing from the list gives false.
  return a != stack.end() && b != stack.end() && a > b;
}

bool XScreen::Viewable(XWindow window) {
  XWindowAttributes a{};
  return dpy_ != nullptr && XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
}

int XScreen::Depth(XWindow window) {
  XWindowAttributes a{};
  return dpy_ != nullptr && XGetWindowAttributes(dpy_, window, &a) ? a.depth : 0;
}

bool XScreen::WindowManagerFrames() {
  if (dpy_ == nullptr) return false;
  const ::Window root = DefaultRootWindow(dpy_);
  // A 1x1 window of the test's own, mapped so a reparenting manager will frame it.
  const ::Window probe = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(dpy_, probe);
  const Atom poke = XInternAtom(dpy_, "_KELVARS_TEST_POKE", False);
  XWindow frame = 0;
  const bool framed = Eventually([&] {
    // Openbox names itself on the root before its event loop runs, and a
    // request that comes in between may wait there until another event
    // wakes the manager: a change of a root property is one.
    const long n = 0;
    XChangeProperty(dpy_, root, poke, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&n), 1);
    XSync(dpy_, False);
    frame = Frame(probe);
    // Framed once the window's top-level ancestor is some window other than the probe itself.
    return frame != 0 && frame != probe;
  });
  XDestroyWindow(dpy_, probe);
  XDeleteProperty(dpy_, root, poke);
  XSync(dpy_, False);
  // The frame goes with it, before the test's own windows come.
  XWindowAttributes a{};
  // Waits until the frame has gone too, found by XGetWindowAttributes failing on it, so later
  // window searches do not see it.
  return framed && Eventually([&] { return !XGetWindowAttributes(dpy_, frame, &a); });
}

void XScreen::ClaimCompositor() {
  const ::Window owner = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
  // The selection name carries the screen number, e.g. _NET_WM_CM_S0 for screen 0; ownership lasts
  // as long as the owner window and this connection.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy_));
  XSetSelectionOwner(dpy_, XInternAtom(dpy_, selection.c_str(), False), owner, CurrentTime);
  XSync(dpy_, False);
}

std::string XScreen::Text(XWindow window, const std::string& property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length argument counts 32-bit units; only 8-bit data is accepted as text, anything else
  // gives an empty string.
  if (XGetWindowProperty(dpy_, window, XInternAtom(dpy_, property.c_str(), False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

std::vector<long> XScreen::Numbers(XWindow window, const std::string& property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // Xlib hands back 32-bit property data as an array of long, which is why the cast below uses
  // long.
  if (XGetWindowProperty(dpy_, window, XInternAtom(dpy_, property.c_str(), False), 0, 1 << 22, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::vector<std::string> XScreen::AtomNames(XWindow window, const std::string& property) {
  std::vector<std::string> out;
  for (long atom : Numbers(window, property)) {
    char* name = XGetAtomName(dpy_, static_cast<Atom>(atom));
    // Atoms the server cannot name are skipped.
    if (name != nullptr) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

XWindow XScreen::TransientFor(XWindow window) {
  ::Window owner = 0;
  return XGetTransientForHint(dpy_, window, &owner) ? owner : 0;
}

long XScreen::WmState(XWindow window) {
  const auto state = Numbers(window, "WM_STATE");
  // The first number is the state; -1 when the window has no WM_STATE.
  return state.empty() ? -1 : state[0];
}

void XScreen::MoveTo(XWindow window, int x, int y) {
  int rx = 0, ry = 0;
  ::Window child = 0;
  // Client coordinates are turned into screen coordinates first, because the fake motion event is
  // always in root coordinates.
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
  MoveOnScreen(rx, ry);
}

void XScreen::MoveOnScreen(int x, int y) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  XSync(dpy_, False);
}

void XScreen::ButtonDown() {
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XSync(dpy_, False);
}

void XScreen::ButtonUp() {
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  XSync(dpy_, False);
  // Waiting here keeps a later key from reaching the window before the click.
  AwaitPointerDelivered();
}

void XScreen::AwaitPointerDelivered() {
  // A window manager that acts on clicks into windows (focus, raise) grabs
  // the button and holds the pointer's events until it has seen the press;
  // keys meanwhile go on to the window and would overtake the click. While
  // anyone grabs the pointer or holds it frozen, a grab of our own fails.
  const bool free = Eventually([&] {
    // An empty event mask is enough; the grab only tests whether the pointer is free and is
    // released at once.
    const int result = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, 0, GrabModeAsync, GrabModeAsync, None,
                                    None, CurrentTime);
    if (result != GrabSuccess) return false;
    XUngrabPointer(dpy_, CurrentTime);
    XSync(dpy_, False);
    return true;
  });
  if (!free) ADD_FAILURE() << "the pointer stayed grabbed after the button was released";
}

void XScreen::Click(XWindow window, int x, int y) {
  MoveTo(window, x, y);
  ButtonDown();
  ButtonUp();
}

void XScreen::KeyStroke(unsigned keycode, bool shift) {
  const unsigned shift_key = XKeysymToKeycode(dpy_, XK_Shift_L);
  // Shift is held around the key's press and release only when asked.
  if (shift) XTestFakeKeyEvent(dpy_, shift_key, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy_, shift_key, False, CurrentTime);
  XSync(dpy_, False);
}

void XScreen::Key(const std::string& name) {
  const KeySym keysym = XStringToKeysym(name.c_str());
  const unsigned keycode = XKeysymToKeycode(dpy_, keysym);
  // ASSERT in a void function returns early, so an unknown key name sends nothing.
  ASSERT_NE(keycode, 0u) << "no key " << name;
  KeyStroke(keycode, false);
}

namespace {

// Latin-1 code points have keysyms of the same value; the rest use the X Unicode keysym form, e.g.
// U+20AC becomes 0x10020AC.
KeySym KeysymOf(char32_t cp) { return cp < 0x100 ? cp : (0x01000000 | cp); }

}  // namespace

void XScreen::PrepareCharacters(const std::string& utf8) {
  for (char32_t cp : CodePoints(utf8)) {
    const KeySym keysym = KeysymOf(cp);
    // Characters the keyboard already has, or that were given a key earlier, are left as they are.
    if (XKeysymToKeycode(dpy_, keysym) != 0 || spare_keycodes_.count(keysym) != 0) continue;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    unsigned spare = 0;
    // Searches from the highest key code down for one with NoSymbol in every column; the map is
    // read again for each character, so a key just given is not chosen twice.
    for (int k = max; k >= min && spare == 0; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(k - min) * per + i] == NoSymbol;
      if (empty) spare = static_cast<unsigned>(k);
    }
    XFree(map);
    ASSERT_NE(spare, 0u) << "no free key code left";
    KeySym both[2] = {keysym, keysym};
    // The keysym goes in both the plain and the shifted column, so the Shift state does not change
    // what the key types.
    XChangeKeyboardMapping(dpy_, static_cast<int>(spare), 2, both, 1);
    XSync(dpy_, False);
    spare_keycodes_[keysym] = spare;
  }
}

void XScreen::Type(const std::string& utf8) {
  for (char32_t cp : CodePoints(utf8)) {
    const KeySym keysym = KeysymOf(cp);
    // Keys given by PrepareCharacters come first and are pressed without Shift.
    if (auto it = spare_keycodes_.find(keysym); it != spare_keycodes_.end()) {
      KeyStroke(it->second, false);
      continue;
    }
    const unsigned keycode = XKeysymToKeycode(dpy_, keysym);
    const auto at = [&](int level) { return XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(keycode), 0, level); };
    // The key must give the keysym at level 0 or 1 of the first group; otherwise the character is
    // reported and skipped, and the rest is still typed.
    if (keycode == 0 || (at(0) != keysym && at(1) != keysym)) {
      ADD_FAILURE() << "no key for U+" << std::hex << static_cast<unsigned>(cp) << ": prepare it first";
      continue;
    }
    // Shift is pressed only when the plain level gives something else, e.g. for 'A' on a key whose
    // plain level gives 'a'.
    KeyStroke(keycode, at(0) != keysym);
  }
}

XWindow XScreen::KeyboardFocus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  return focus;
}

XCursorPicture XScreen::PointerPicture() {
  XCursorPicture out;
  XFixesCursorImage* image = XFixesGetCursorImage(dpy_);
  if (image == nullptr) {
    ADD_FAILURE() << "the server does not show its pointer (XFIXES)";
    return out;
  }
  out.width = image->width;
  out.height = image->height;
  out.x_hot = image->xhot;
  out.y_hot = image->yhot;
  // width*height ARGB values, row by row.
  out.pixels.assign(image->pixels, image->pixels + static_cast<std::size_t>(image->width) * image->height);
  XFree(image);
  return out;
}

XCursorPicture XScreen::FontCursorPicture(unsigned shape) {
  ::Window root = DefaultRootWindow(dpy_), child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The pointer's place is kept so it can be put back afterwards.
  XQueryPointer(dpy_, root, &root, &child, &x, &y, &wx, &wy, &mask);
  XSetWindowAttributes a{};
  a.override_redirect = True;  // no window manager between it and the pointer
  a.cursor = XCreateFontCursor(dpy_, shape);
  // An input-only window at 0,0, 16 by 16, carrying the font cursor; moving to 8,8 puts the
  // pointer inside it.
  const ::Window probe = XCreateWindow(dpy_, root, 0, 0, 16, 16, 0, CopyFromParent, InputOnly, CopyFromParent,
                                       CWOverrideRedirect | CWCursor, &a);
  XMapRaised(dpy_, probe);
  MoveOnScreen(8, 8);  // synchronous: the server shows the cursor from here on
  XCursorPicture out = PointerPicture();
  MoveOnScreen(x, y);
  XDestroyWindow(dpy_, probe);
  XFreeCursor(dpy_, a.cursor);
  XSync(dpy_, False);
  return out;
}

XPicture XScreen::Grab(XWindow window, const XRect& rect) {
  XPicture out;
  XImage* image = XGetImage(dpy_, window, rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    ADD_FAILURE() << "cannot read the window's pixels";
    return out;
  }
  out.width = image->width;
  out.height = image->height;
  // Each pixel is converted through the visual's masks, so the result is 0xRRGGBB whatever the
  // window's depth.
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.pixels.push_back((Channel(p, image->red_mask) << 16) | (Channel(p, image->green_mask) << 8) |
                           Channel(p, image->blue_mask));
    }
  XDestroyImage(image);
  return out;
}

void XScreen::SendToRoot(XWindow window, const std::string& message, const std::vector<long>& data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy_, message.c_str(), False);
  e.xclient.format = 32;
  // A client message holds five longs; any further values are dropped.
  for (std::size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
  // Sent to the root with the substructure masks, where the window manager receives EWMH requests.
  XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  XSync(dpy_, False);
}

namespace {
constexpr long kFromPager = 2;  // EWMH source indication: a pager or taskbar, acting for the user
}  // namespace

void XScreen::AskToClose(XWindow window) { SendToRoot(window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromPager}); }

void XScreen::KillClientOf(XWindow window) {
  XKillClient(dpy_, window);
  XSync(dpy_, False);
}

void XScreen::Destroy(XWindow window) {
  XDestroyWindow(dpy_, window);
  XSync(dpy_, False);
}

void XScreen::AskToMoveResize(XWindow window, const XRect& to) {
  // Gravity from the window's hints; x, y, width and height given; from a pager.
  const long flags = (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (kFromPager << 12);
  SendToRoot(window, "_NET_MOVERESIZE_WINDOW", {flags, to.x, to.y, to.width, to.height});
}

void XScreen::AskToMaximize(XWindow window) {
  // Action 1 adds both maximised states in one request.
  constexpr long kAdd = 1;
  SendToRoot(window, "_NET_WM_STATE",
             {kAdd, static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
              static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), kFromPager});
}

std::string XScreen::WindowManagerName() {
  const auto check = Numbers(DefaultRootWindow(dpy_), "_NET_SUPPORTING_WM_CHECK");
  if (check.empty()) return "";
  const auto window = static_cast<XWindow>(check[0]);
  // A window of a window manager that ended may be left named on the root.
  const auto self = Numbers(window, "_NET_SUPPORTING_WM_CHECK");
  // The check window must name itself in the same property; otherwise it is left over from a
  // manager that ended.
  if (self.empty() || static_cast<XWindow>(self[0]) != window) return "";
  return Text(window, "_NET_WM_NAME");
}

WindowManager::WindowManager(const std::string& display) {
  // Without a home folder no manager is started.
  if (home_.path().empty()) return;
  const std::string h = home_.path().string();
  const std::string program = xvfb::FindProgram("openbox");
  if (program.empty()) {
    ADD_FAILURE() << "openbox is not installed (tools/install-deps.sh installs it)";
    return;
  }
  process_ = std::make_unique<BackgroundProgram>(
      program, std::vector<std::string>{"--sm-disable", "--config-file", KELVARS_WM_CONFIG},
      ProgramOptions{.env = {{"DISPLAY", display}, {"HOME", h}, {"XDG_CONFIG_HOME", h + "/config"},
                             {"XDG_CACHE_HOME", h + "/cache"}, {"XDG_DATA_HOME", h + "/data"},
                             {"XDG_CONFIG_DIRS", h + "/config"}},
                     .unset_env = {"DBUS_SESSION_BUS_ADDRESS"}});
  XScreen screen(display);
  if (!Eventually([&] { return !screen.WindowManagerName().empty(); }))
    ADD_FAILURE() << "the window manager did not take the screen: " << process_->Wait(std::chrono::seconds(1)).err;
  else if (!screen.WindowManagerFrames())  // it names itself before it acts on requests
    ADD_FAILURE() << "the window manager does not frame a window";
}

// Ending the program in the destructor body puts it out before any member, the home folder
// included, is destroyed.
WindowManager::~WindowManager() { process_.reset(); }

}  // namespace testing_support

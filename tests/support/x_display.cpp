#include "tests/support/x_display.h"

// Before the X headers, whose macros (None, Bool, ...) clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/ui_driver.h"

namespace testing_support {
namespace {

// Code points of UTF-8 text (the tests' own text: no checks).
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

XServer::XServer(int width, int height) : server_(width, height) {
  if (name().empty()) ADD_FAILURE() << server_.error();
}

namespace {
// A window of the program under test may go away between two requests.
int IgnoreError(Display*, XErrorEvent*) { return 0; }
}  // namespace

XScreen::XScreen(const std::string& display) {
  XSetErrorHandler(IgnoreError);
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) ADD_FAILURE() << "cannot open display " << display;
}

XScreen::~XScreen() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

std::vector<XWindow> XScreen::Windows(int pid, const std::string& window_class, bool all) {
  std::vector<XWindow> out;
  if (dpy_ == nullptr) return out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy_, children[i], &hint)) continue;
    const bool same_class = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    const auto pids = Numbers(children[i], "_NET_WM_PID");
    if (!same_class || pids.empty() || pids[0] != pid) continue;
    if (all || Viewable(children[i])) out.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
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
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

bool XScreen::Viewable(XWindow window) {
  XWindowAttributes a{};
  return dpy_ != nullptr && XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
}

int XScreen::Depth(XWindow window) {
  XWindowAttributes a{};
  return dpy_ != nullptr && XGetWindowAttributes(dpy_, window, &a) ? a.depth : 0;
}

void XScreen::ClaimCompositor() {
  const ::Window owner = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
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
  return state.empty() ? -1 : state[0];
}

void XScreen::MoveTo(XWindow window, int x, int y) {
  int rx = 0, ry = 0;
  ::Window child = 0;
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
}

void XScreen::Click(XWindow window, int x, int y) {
  MoveTo(window, x, y);
  ButtonDown();
  ButtonUp();
}

void XScreen::KeyStroke(unsigned keycode, bool shift) {
  const unsigned shift_key = XKeysymToKeycode(dpy_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(dpy_, shift_key, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy_, shift_key, False, CurrentTime);
  XSync(dpy_, False);
}

void XScreen::Key(const std::string& name) {
  const KeySym keysym = XStringToKeysym(name.c_str());
  const unsigned keycode = XKeysymToKeycode(dpy_, keysym);
  ASSERT_NE(keycode, 0u) << "no key " << name;
  KeyStroke(keycode, false);
}

namespace {

KeySym KeysymOf(char32_t cp) { return cp < 0x100 ? cp : (0x01000000 | cp); }

}  // namespace

void XScreen::PrepareCharacters(const std::string& utf8) {
  for (char32_t cp : CodePoints(utf8)) {
    const KeySym keysym = KeysymOf(cp);
    if (XKeysymToKeycode(dpy_, keysym) != 0 || spare_keycodes_.count(keysym) != 0) continue;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    unsigned spare = 0;
    for (int k = max; k >= min && spare == 0; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(k - min) * per + i] == NoSymbol;
      if (empty) spare = static_cast<unsigned>(k);
    }
    XFree(map);
    ASSERT_NE(spare, 0u) << "no free key code left";
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy_, static_cast<int>(spare), 2, both, 1);
    XSync(dpy_, False);
    spare_keycodes_[keysym] = spare;
  }
}

void XScreen::Type(const std::string& utf8) {
  for (char32_t cp : CodePoints(utf8)) {
    const KeySym keysym = KeysymOf(cp);
    if (auto it = spare_keycodes_.find(keysym); it != spare_keycodes_.end()) {
      KeyStroke(it->second, false);
      continue;
    }
    const unsigned keycode = XKeysymToKeycode(dpy_, keysym);
    const auto at = [&](int level) { return XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(keycode), 0, level); };
    if (keycode == 0 || (at(0) != keysym && at(1) != keysym)) {
      ADD_FAILURE() << "no key for U+" << std::hex << static_cast<unsigned>(cp) << ": prepare it first";
      continue;
    }
    KeyStroke(keycode, at(0) != keysym);
  }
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
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.pixels.push_back((Channel(p, image->red_mask) << 16) | (Channel(p, image->green_mask) << 8) |
                           Channel(p, image->blue_mask));
    }
  XDestroyImage(image);
  return out;
}

void XScreen::SendClose(XWindow window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy_, window, False, NoEventMask, &e);
  XSync(dpy_, False);
}

WindowManagerStandIn::WindowManagerStandIn(const std::string& display) {
  process_ = std::make_unique<BackgroundProgram>(BinPath("wm_standin"), std::vector<std::string>{},
                                                 ProgramOptions{.env = {{"DISPLAY", display}}});
  if (!process_->WaitForOutput("ready\n")) ADD_FAILURE() << "the window manager stand-in did not start";
}

}  // namespace testing_support

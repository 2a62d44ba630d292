// Bringing a window's X window in line with the window (dui/display.h).
#include <X11/Xatom.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/dui/display.h"
#include "platform/dui/display_x11.h"
#include "platform/dui/rect.h"
#include "platform/dui/render.h"
#include "platform/internal/utf.h"
#include "platform/win/icon_group.h"

namespace dui::detail {
namespace {

void ApplyTitle(DisplayConnection& c, DisplayWindow& w, const WindowCore& core) {
  if (w.title_set && w.title == core.title) return;
  w.title = core.title;
  w.title_set = true;
  std::string utf8 = platform::Utf16To8(core.title);
  XChangeProperty(c.dpy, w.xid, c.atoms.net_wm_name, c.atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  // Window managers that know only WM_NAME get it in a text type they read.
  char* list[] = {utf8.data()};
  XTextProperty text{};
  if (Xutf8TextListToTextProperty(c.dpy, list, 1, XStdICCTextStyle, &text) == Success) {
    XSetWMName(c.dpy, w.xid, &text);
    XFree(text.value);
  } else {
    XChangeProperty(c.dpy, w.xid, XA_WM_NAME, c.atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  }
}

void ApplyIcon(DisplayConnection& c, DisplayWindow& w, const WindowCore& core) {
  if (w.icon_set && w.icon == core.icon) return;
  w.icon = core.icon;
  w.icon_set = true;
  std::vector<long> data;  // width, height, then ARGB pixels, for each image (32-bit items are longs here)
  if (core.icon) {
    for (const win::IconImage& image : win::LoadIconGroupImages(*core.icon)) {
      if (image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        continue;
      data.push_back(image.width);
      data.push_back(image.height);
      data.insert(data.end(), image.argb.begin(), image.argb.end());
    }
  }
  if (data.empty()) {
    XDeleteProperty(c.dpy, w.xid, c.atoms.net_wm_icon);
    return;
  }
  XChangeProperty(c.dpy, w.xid, c.atoms.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

// The window keeps the size the program gives it: the user cannot resize it.
void SetSizeHints(DisplayConnection& c, DisplayWindow& w, bool positioned) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  hints->flags = PSize | PMinSize | PMaxSize | (positioned ? (PPosition | USPosition) : 0);
  hints->x = w.x;
  hints->y = w.y;
  hints->width = hints->min_width = hints->max_width = w.OuterWidth();
  hints->height = hints->min_height = hints->max_height = w.OuterHeight();
  XSetWMNormalHints(c.dpy, w.xid, hints);
  XFree(hints);
}

void ApplySize(DisplayConnection& c, DisplayWindow& w, const WindowCore& core) {
  const int width = std::max(1, core.width);
  const int height = std::max(1, core.height);
  if (width == w.width && height == w.height) return;
  w.width = width;
  w.height = height;
  SetSizeHints(c, w, w.placed);
  XResizeWindow(c.dpy, w.xid, static_cast<unsigned>(w.OuterWidth()), static_cast<unsigned>(w.OuterHeight()));
  w.exposed = {0, 0, w.OuterWidth(), w.OuterHeight()};  // the shadow moves with the edges
}

std::shared_ptr<WindowCore> OwnerOnDisplay(const WindowCore& core) {
  auto owner = LocalWindow(core.owner);
  return owner && Usable(*owner) != nullptr ? owner : nullptr;
}

// What a window manager reads when the window first appears: whom it belongs
// to, whether it is a modal dialog, where it goes and whether it starts
// minimised.
void BeforeFirstShow(DisplayConnection& c, DisplayWindow& w, WindowCore& core) {
  Atom type = c.atoms.net_wm_window_type_normal;
  if (auto owner = OwnerOnDisplay(core)) {
    XSetTransientForHint(c.dpy, w.xid, owner->display->xid);
    if (core.modal) {
      type = c.atoms.net_wm_window_type_dialog;
      XChangeProperty(c.dpy, w.xid, c.atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&c.atoms.net_wm_state_modal), 1);
    }
  }
  XChangeProperty(c.dpy, w.xid, c.atoms.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  if (core.centered) {
    // The client area in the middle; its shadow around it.
    w.x = std::max(0, (DisplayWidth(c.dpy, c.screen) - w.width) / 2) - w.margins.left;
    w.y = std::max(0, (DisplayHeight(c.dpy, c.screen) - w.height) / 2) - w.margins.top;
    XMoveWindow(c.dpy, w.xid, w.x, w.y);
  }
  SetSizeHints(c, w, core.centered);
  XWMHints* hints = XAllocWMHints();
  if (hints != nullptr) {
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = core.minimized ? IconicState : NormalState;
    XSetWMHints(c.dpy, w.xid, hints);
    XFree(hints);
  }
  w.placed = true;
}

// Sends a picture (ARGB32, premultiplied: what a visual with alpha takes;
// others ignore the alpha byte) to `drawable` at (x, y).
void Put(DisplayConnection& c, ::Drawable drawable, cairo_surface_t* picture, int x, int y) {
  cairo_surface_flush(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(picture));
  XImage* image = XCreateImage(c.dpy, c.visual, static_cast<unsigned>(c.depth), ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, stride);
  if (image == nullptr) return;
  // The bytes are in this machine's order; Xlib turns them round for a server of the other.
  const std::uint16_t probe = 1;
  image->byte_order = *reinterpret_cast<const std::uint8_t*>(&probe) == 1 ? LSBFirst : MSBFirst;
  const bool direct = image->bits_per_pixel == 32 && c.visual->red_mask == 0xFF0000 &&
                      c.visual->green_mask == 0xFF00 && c.visual->blue_mask == 0xFF;
  if (direct) {
    XPutImage(c.dpy, drawable, c.gc, image, 0, 0, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  } else {
    // Another pixel layout (a 16-bit screen): each pixel by the visual's masks.
    XImage* converted = XCreateImage(c.dpy, c.visual, static_cast<unsigned>(c.depth), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (converted != nullptr) {
      converted->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(converted->bytes_per_line) * height));
      auto channel = [](std::uint32_t value, unsigned long mask) {
        if (mask == 0) return 0ul;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        return ((static_cast<unsigned long>(value) * (mask >> shift) + 127) / 255) << shift;
      };
      for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
          const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + row * stride)[col];
          XPutPixel(converted, col, row,
                    channel((p >> 16) & 0xFF, c.visual->red_mask) | channel((p >> 8) & 0xFF, c.visual->green_mask) |
                        channel(p & 0xFF, c.visual->blue_mask));
        }
      XPutImage(c.dpy, drawable, c.gc, converted, 0, 0, x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
      XDestroyImage(converted);
    }
  }
  image->data = nullptr;  // cairo's
  XDestroyImage(image);
}

// Sends `part` of the X window's look to `drawable` (the window, or a pixmap
// of its size): the window's picture, with the shadow around it where the
// screen shows one, composed aside and sent in one piece.
void Compose(DisplayConnection& c, const DisplayWindow& w, WindowCore& core, cairo_surface_t* frame,
             ::Drawable drawable, const win::RECT& part) {
  const win::RECT& m = w.margins;
  cairo_surface_t* piece = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width(part), Height(part));
  cairo_t* cr = cairo_create(piece);
  cairo_translate(cr, -part.left, -part.top);
  if (c.see_through) {
    PaintShadow(core, cr, m.left, m.top);
  } else if (core.look.transparent) {
    // No compositor to show what lies beneath: the see-through parts are white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  cairo_set_source_surface(cr, frame, m.left, m.top);
  cairo_rectangle(cr, m.left, m.top, w.width, w.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  Put(c, drawable, piece, part.left, part.top);
  cairo_surface_destroy(piece);
}

// Before the window first appears, its first frame becomes its background,
// so the server shows it the moment the window is mapped, never what lay
// there before.
void FirstFrameAsBackground(DisplayConnection& c, DisplayWindow& w, WindowCore& core) {
  cairo_surface_t* frame = UpdateFrame(core);
  if (frame == nullptr) return;
  const Pixmap pixmap = XCreatePixmap(c.dpy, w.xid, static_cast<unsigned>(w.OuterWidth()),
                                      static_cast<unsigned>(w.OuterHeight()), static_cast<unsigned>(c.depth));
  Compose(c, w, core, frame, pixmap, {0, 0, w.OuterWidth(), w.OuterHeight()});
  XSetWindowBackgroundPixmap(c.dpy, w.xid, pixmap);
  XFreePixmap(c.dpy, pixmap);  // the window keeps it while it is its background
  w.background = true;
  ++w.frames;
}

// Copies what changed or was exposed from the window's picture to the
// screen; true when it drew.
bool Draw(DisplayConnection& c, DisplayWindow& w, WindowCore& core) {
  const win::RECT& m = w.margins;
  const win::RECT damage = TakeDamage(core);
  cairo_surface_t* frame = UpdateFrame(core);
  if (frame == nullptr) return false;
  if (!IsEmpty(damage))
    w.exposed = Union(w.exposed, {damage.left + m.left, damage.top + m.top, damage.right + m.left, damage.bottom + m.top});
  w.exposed = Intersect(w.exposed, {0, 0, w.OuterWidth(), w.OuterHeight()});
  if (!w.viewable || IsEmpty(w.exposed)) return false;
  if (w.background) {
    // Shown: from now on exposures are drawn, not cleared to a frame of the past.
    XSetWindowBackgroundPixmap(c.dpy, w.xid, None);
    w.background = false;
  }
  const win::RECT copy = w.exposed;
  w.exposed = {0, 0, 0, 0};
  Compose(c, w, core, frame, w.xid, copy);
  ++w.frames;
  return true;
}

// The pointer's shape over the window follows its hot control.
void ApplyPointerShape(DisplayConnection& c, DisplayWindow& w) {
  const PointerShape shape = ShapeOf(w.pointer);
  if (shape == w.shape) return;
  w.shape = shape;
  XDefineCursor(c.dpy, w.xid, c.cursors[static_cast<int>(shape)]);
}

void ApplyShown(DisplayConnection& c, DisplayWindow& w, WindowCore& core) {
  if (core.visible && !w.mapped) {
    if (!w.placed) {
      BeforeFirstShow(c, w, core);
      FirstFrameAsBackground(c, w, core);
    }
    XMapRaised(c.dpy, w.xid);
    w.mapped = true;
    w.iconic = core.minimized;
  } else if (!core.visible && w.mapped) {
    XWithdrawWindow(c.dpy, w.xid, c.screen);
    w.mapped = false;
    w.viewable = false;
  } else if (w.mapped && core.minimized != w.iconic) {
    if (core.minimized) XIconifyWindow(c.dpy, w.xid, c.screen);
    else XMapRaised(c.dpy, w.xid);  // the window manager brings it back
    w.iconic = core.minimized;
  }
}

}  // namespace

void SyncDisplay(WindowCore& core) {
  DisplayWindow* w = Usable(core);
  if (w == nullptr || core.destroyed) return;
  DisplayConnection& c = *w->conn;
  CheckPointer(w->pointer);
  if (!TakesUserInput(core)) {
    PointerGone(w->pointer);
    w->dragging = false;
  } else if (w->pointer_inside && !w->dragging) {
    // Controls may have moved or appeared under a mouse that did not move.
    PointerMoved(core, w->pointer, w->pointer_x, w->pointer_y);
  }
  ApplyPointerShape(c, *w);
  ApplyTitle(c, *w, core);
  ApplyIcon(c, *w, core);
  ApplySize(c, *w, core);
  const bool drew = Draw(c, *w, core);
  ApplyShown(c, *w, core);
  // What the screen shows is there before the window publishes it: the
  // server has drawn it before anyone reads the state and looks.
  if (drew) XSync(c.dpy, False);
  else XFlush(c.dpy);
}

}  // namespace dui::detail

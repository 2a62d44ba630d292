// Saves what the X screen shows as a PNG file.
//
//   x_snapshot <file.png> [window-id]
//
// The display is DISPLAY's; with a window id (decimal or 0x...) only that
// window is taken, else the whole screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: x_snapshot <file.png> [window-id]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x_snapshot: cannot open the display\n");
    return 1;
  }
  const Window window = argc == 3 ? std::strtoul(argv[2], nullptr, 0) : DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes)) {
    std::fprintf(stderr, "x_snapshot: no window %s\n", argv[2]);
    return 1;
  }
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x_snapshot: the window cannot be read (not shown?)\n");
    return 1;
  }
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The screen's pixels as red, green and blue by the visual's masks.
      auto channel = [&](unsigned long mask) {
        if (mask == 0) return 0u;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<unsigned>(((p & mask) >> shift) * 255 / max);
      };
      row[x] = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) | channel(image->blue_mask);
    }
  }
  cairo_surface_mark_dirty(picture);
  const cairo_status_t status = cairo_surface_write_to_png(picture, argv[1]);
  cairo_surface_destroy(picture);
  XDestroyImage(image);
  XCloseDisplay(dpy);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "x_snapshot: cannot write %s: %s\n", argv[1], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}

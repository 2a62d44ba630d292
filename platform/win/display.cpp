/*
 * Produces screen figures from the description's "display" section. When that section is absent or
 * not an object, the figures come from the host X display, and a null section means no screen at
 * all. GetDC wraps the figures read at that call in a device context handle, GetDeviceCaps answers
 * from that context, and ReleaseDC drops it. GetSystemMetrics reads the figures afresh on each
 * call.
 */
#include "platform/win/display.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "platform/internal/description.h"
#include "platform/internal/device_context.h"
#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/win/window_class.h"

namespace win {
namespace {

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;

// The host's X display, when there is one; the library is looked up at run
// time so that machines without X need nothing.
platform::ScreenFigures HostScreen() {
  platform::ScreenFigures s;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return s;
  // The library is loaded once; if loading fails, every later call returns the empty figures
  // without trying again.
  static void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);  // kept for the process
  if (x11 == nullptr) return s;
  using OpenFn = void* (*)(const char*);
  using ScreenFn = int (*)(void*);
  using SizeFn = int (*)(void*, int);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(::dlsym(x11, "XOpenDisplay"));
  auto default_screen = reinterpret_cast<ScreenFn>(::dlsym(x11, "XDefaultScreen"));
  auto width = reinterpret_cast<SizeFn>(::dlsym(x11, "XDisplayWidth"));
  auto height = reinterpret_cast<SizeFn>(::dlsym(x11, "XDisplayHeight"));
  auto close = reinterpret_cast<CloseFn>(::dlsym(x11, "XCloseDisplay"));
  if (!open || !default_screen || !width || !height || !close) return s;
  // A null name opens the display that DISPLAY names; the connection is closed once the default
  // screen's size is read, so each call opens a new one.
  void* dpy = open(nullptr);
  if (dpy == nullptr) return s;
  const int screen = default_screen(dpy);
  s.present = true;
  s.width = width(dpy, screen);
  s.height = height(dpy, screen);
  close(dpy);
  return s;
}

}  // namespace
}  // namespace win

namespace platform {

ScreenFigures CurrentScreen() {
  const platform::DescribedFigure d = platform::DescribedSection("display");
  if (!d.present || !d.value->is_object()) {
    if (d.present && d.value->is_null()) return {};  // a machine without a screen
    return win::HostScreen();
  }
  // A figure of another type counts as unset rather than stopping the caller.
  auto number = [&](const char* key, int fallback) {
    auto it = d.value->find(key);
    return it != d.value->end() && it->is_number_integer() ? it->get<int>() : fallback;
  };
  ScreenFigures s;
  s.present = true;
  s.width = number("width", 0);
  s.height = number("height", 0);
  s.dpi_x = number("dpi_x", 96);
  s.dpi_y = number("dpi_y", 96);
  auto dc = d.value->find("device_context");
  // The context exists unless "device_context" is the boolean false. For {"width":1920} the
  // figures are 1920 by 0 at 96 by 96 dpi, with a device context.
  s.device_context = dc == d.value->end() || !dc->is_boolean() || dc->get<bool>();
  return s;
}

std::shared_ptr<DeviceContext> FindDeviceContext(win::HDC dc) {
  return HandleAs<DeviceContext>(reinterpret_cast<win::HANDLE>(dc));
}

}  // namespace platform

namespace win {

int GetSystemMetrics(int index) {
  const platform::ScreenFigures s = platform::CurrentScreen();
  if (index == SM_CXSCREEN) return s.width;
  if (index == SM_CYSCREEN) return s.height;
  return 0;
}

HDC GetDC(HWND window) {
  const platform::ScreenFigures s = platform::CurrentScreen();
  if (window != nullptr) {
    // A window of this process has a context of its own, screen or not.
    auto owner = platform::FindWindowObject(window);
    if (!owner) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A window context is made even when the machine has no screen, built from whatever figures
    // this call read.
    auto dc = std::make_shared<platform::DeviceContext>(s);
    dc->window = std::move(owner);
    return reinterpret_cast<HDC>(platform::AddHandle(std::move(dc)));
  }
  if (!s.present || !s.device_context) {
    platform::Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HDC>(platform::AddHandle(std::make_shared<platform::DeviceContext>(s)));
}

int GetDeviceCaps(HDC dc, int index) {
  auto context = platform::FindDeviceContext(dc);
  if (!context) return 0;
  switch (index) {
    case LOGPIXELSX: return context->screen.dpi_x;
    case LOGPIXELSY: return context->screen.dpi_y;
    case HORZRES: return context->screen.width;
    case VERTRES: return context->screen.height;
    default: return 0;
  }
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  // Only a handle that is a device context is removed, so no other kernel object can be closed
  // here; the window argument is not checked.
  if (!platform::FindDeviceContext(dc)) return 0;
  return platform::RemoveHandle(reinterpret_cast<HANDLE>(dc)) ? 1 : 0;
}

}  // namespace win

// Device contexts and the windows they may belong to, shared by the screen
// calls (win/display.cpp), the window calls (win/window_class.cpp) and the
// OpenGL calls (win/opengl.cpp).
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/internal/handles.h"
#include "platform/win/display.h"
#include "platform/win/types.h"

namespace platform {

// The primary screen as the description ("display") or the host has it.
struct ScreenFigures {
  bool present = false;
  int width = 0;
  int height = 0;
  int dpi_x = 96;  // a DPI-unaware process always sees 96
  int dpi_y = 96;
  bool device_context = true;
};
ScreenFigures CurrentScreen();

// A window of this process. Windows here are never shown and get no messages.
class WindowObject : public KernelObject {
 public:
  std::u16string class_key;  // the class's lower-case name and module
  std::atomic<int> pixel_format{0};  // 0 until SetPixelFormat; set at most once
};
std::shared_ptr<WindowObject> FindWindowObject(win::HWND window);

class DeviceContext : public KernelObject {
 public:
  explicit DeviceContext(const ScreenFigures& s) : screen(s) {}
  ScreenFigures screen;
  std::shared_ptr<WindowObject> window;  // null: the whole screen
};
std::shared_ptr<DeviceContext> FindDeviceContext(win::HDC dc);

}  // namespace platform

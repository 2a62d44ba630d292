/*
 * Reads the OpenGL vendor, renderer and version by creating a hidden window, setting a pixel
 * format on its device context and making a temporary context current. It caches the result in the
 * registry with a timestamp. FetchOpenglInfo compares the stored stamp with the clock and either
 * queries and saves or loads the cached texts, and classifies the vendor in both cases. The clock
 * is a parameter that defaults to SystemClockMilliseconds.
 */
#include "reporting/gpu_probe.h"

#include <chrono>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/win/display.h"
#include "platform/win/modules.h"
#include "platform/win/opengl.h"
#include "platform/win/window_class.h"
#include "reporting/text_match.h"

namespace {

constexpr std::uint64_t kCacheLifeMs = 604800000;  // 7 days
constexpr const char16_t* kClassName = u"DummyWindowClass";

// A text the driver gave, or "" when it gave none.
std::string GlText(win::GLenum name) {
  // glGetString gives null without a current context or for an unknown name; that case becomes an
  // empty text.
  const win::GLubyte* text = win::glGetString(name);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// E.g. "4.6.0 Build 1" gives "4.6.0"; a text with no blank stays whole, since npos as length takes
// the rest.
std::string BeforeFirstBlank(const std::string& text) { return text.substr(0, text.find(' ')); }

void ReadStringsWithContext(win::HDC dc, OpenglInfo& info) {
  win::PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = win::PFD_DRAW_TO_WINDOW | win::PFD_SUPPORT_OPENGL | win::PFD_DOUBLEBUFFER;
  pfd.iPixelType = win::PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 32;
  pfd.iLayerType = win::PFD_MAIN_PLANE;
  const int format = win::ChoosePixelFormat(dc, &pfd);
  // The DC needs a pixel format before wglCreateContext can make a context for it.
  if (format < 0 || !win::SetPixelFormat(dc, format, &pfd)) return;
  win::HGLRC context = win::wglCreateContext(dc);
  if (context == nullptr) return;
  if (win::wglMakeCurrent(dc, context)) {
    info.vendor = GlText(win::GL_VENDOR);
    info.renderer = GlText(win::GL_RENDERER);
    info.version = BeforeFirstBlank(GlText(win::GL_VERSION));
    // Detaches the context from this thread before it is deleted.
    win::wglMakeCurrent(nullptr, nullptr);
  }
  win::wglDeleteContext(context);
}

}  // namespace

std::uint64_t SystemClockMilliseconds() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;  // 100 ns
  // Ticks of 100 ns since the epoch, divided by 10000 below; e.g. 12345678 ticks give 1234 ms.
  const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ticks.count()) / 10000;
}

std::string ClassifyGpuVendor(const std::string& vendor, const std::string& renderer) {
  // Checks run in order on vendor and renderer joined by a blank, all case-sensitive but the last;
  // the first hit wins, e.g. text naming both Intel and Radeon gives "AMD".
  const std::string text = vendor + " " + renderer;
  auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (has("Qualcomm")) return "Qualcomm";
  if (ContainsNoCase(text, "Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

void QueryOpenglStrings(OpenglInfo& info) {
  win::HINSTANCE module = win::GetModuleHandleW(nullptr);
  win::WNDCLASSW window_class{};
  window_class.lpfnWndProc = win::DefWindowProcW;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  // If registration fails, the query ends with info unchanged.
  if (win::RegisterClassW(&window_class) == 0) return;
  win::HWND window = win::CreateWindowExW(0, kClassName, u"DummyWindow", win::WS_OVERLAPPEDWINDOW, win::CW_USEDEFAULT,
                                          win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr,
                                          nullptr, module, nullptr);
  if (window != nullptr) {
    if (win::HDC dc = win::GetDC(window)) {
      ReadStringsWithContext(dc, info);
      win::ReleaseDC(window, dc);
    }
    win::DestroyWindow(window);
  }
  // Done after DestroyWindow, since a class with a live window cannot be unregistered.
  win::UnregisterClassW(kClassName, module);
}

void LoadOpenglInfoCache(OpenglInfo& info) {
  const std::u16string key = ProductPaths::Instance().GetEnvKey();
  // Overwrites all three texts, including version's "0.0.0" default, with what the registry gives.
  info.vendor = utils::Utf16ToUtf8(utils::ReadRegString(key, u"OpenglVendor", u""));
  info.renderer = utils::Utf16ToUtf8(utils::ReadRegString(key, u"OpenglRenderer", u""));
  info.version = utils::Utf16ToUtf8(utils::ReadRegString(key, u"OpenglVersion", u""));
}

void SaveOpenglInfoCache(const OpenglInfo& info) {
  if (info.renderer.empty()) return;
  const std::u16string key = ProductPaths::Instance().GetEnvKey();
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, key, u"OpenglVendor", utils::Utf8ToUtf16(info.vendor));
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, key, u"OpenglRenderer", utils::Utf8ToUtf16(info.renderer));
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, key, u"OpenglVersion", utils::Utf8ToUtf16(info.version));
}

DurationKey MakeDurationKey(std::string_view operation) {
  // E.g. "FetchOpenglInfo" gives key <product key>\Duration and value name FetchOpenglInfo.
  return {ProductPaths::Instance().ProductKey() + u"\\Duration", utils::Utf8ToUtf16(operation)};
}

std::uint64_t ReadDurationStamp(std::string_view operation) {
  const DurationKey where = MakeDurationKey(operation);
  return utils::ReadRegQword(win::HKEY_CURRENT_USER, where.key_path, where.value_name).value_or(0);
}

void WriteDurationStamp(std::string_view operation, std::uint64_t milliseconds) {
  const DurationKey where = MakeDurationKey(operation);
  utils::WriteRegQword(win::HKEY_CURRENT_USER, where.key_path, where.value_name, milliseconds);
}

OpenglInfo FetchOpenglInfo(const MillisecondClock& now) {
  OpenglInfo info;
  const std::uint64_t stamp = ReadDurationStamp("FetchOpenglInfo");
  // Refreshes when more than 7 days have passed, and a missing stamp reads 0, so the first call
  // queries; e.g. stamp 1000 with now 604801001 refreshes, with now 604801000 loads.
  if (stamp + kCacheLifeMs < now()) {
    QueryOpenglStrings(info);
    info.vendor_class = ClassifyGpuVendor(info.vendor, info.renderer);
    // An empty renderer leaves the older cached texts in place, yet the stamp still renews, so
    // those texts are served for the next 7 days.
    SaveOpenglInfoCache(info);
    WriteDurationStamp("FetchOpenglInfo", now());  // also after a failed query
  } else {
    LoadOpenglInfoCache(info);
    // The class is recomputed from the cached texts, not stored.
    info.vendor_class = ClassifyGpuVendor(info.vendor, info.renderer);
  }
  return info;
}

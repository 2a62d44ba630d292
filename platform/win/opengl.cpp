/*
 * Pixel formats and WGL contexts over the "opengl" section of the machine description.
 * ChoosePixelFormat offers format 1, and SetPixelFormat stores it once on the device context's
 * window. wglCreateContext needs that format and ties the context to the window, and
 * wglMakeCurrent puts the context in a thread-local slot. glGetString reads driver texts through
 * the current context and caches them there. A "fail_at" step name makes that one step fail with
 * ERROR_INVALID_PIXEL_FORMAT.
 */
#include "platform/win/opengl.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/internal/description.h"
#include "platform/internal/device_context.h"
#include "platform/internal/errors.h"
#include "platform/internal/handles.h"

namespace platform {
namespace {

class GlContext : public KernelObject {
 public:
  // wglMakeCurrent accepts only a device context whose window is this one.
  std::shared_ptr<WindowObject> window;
  // Guards strings, since one context can be current on several threads at once.
  std::mutex mutex;
  std::map<win::GLenum, std::string> strings;  // texts handed out stay valid while the context lives
};

// The shared pointer keeps the context and its cached strings alive on this thread even after
// another thread deletes its handle.
thread_local std::shared_ptr<GlContext> t_current;

// An absent section is not a missing driver: it means the default software renderer.
bool DriverMissing() {
  const DescribedFigure section = DescribedSection("opengl");
  return section.present && section.value->is_null();
}

bool FailsAt(const char* step) {
  const DescribedFigure f = Described("opengl", "fail_at");
  return f.present && f.value->is_string() && f.value->get_ref<const std::string&>() == step;
}

// The driver's text for a name; false when it has none.
bool DriverString(win::GLenum name, std::string& out) {
  // Only these three names have keys; any other name has no text, so glGetString returns null.
  const char* key = name == win::GL_VENDOR     ? "vendor"
                    : name == win::GL_RENDERER ? "renderer"
                    : name == win::GL_VERSION  ? "version"
                                               : nullptr;
  if (key == nullptr) return false;
  if (!DescribedSection("opengl").present) {
    out = name == win::GL_VENDOR ? "Microsoft Corporation" : name == win::GL_RENDERER ? "GDI Generic" : "1.1.0";
    return true;
  }
  const DescribedFigure f = Described("opengl", key);
  // A key that is left out, or is null or not a string, gives no text.
  if (!f.present || !f.value->is_string()) return false;
  out = f.value->get<std::string>();
  return true;
}

std::shared_ptr<GlContext> FindContext(win::HGLRC context) {
  return HandleAs<GlContext>(reinterpret_cast<win::HANDLE>(context));
}

}  // namespace
}  // namespace platform

namespace win {

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
  if (!platform::FindDeviceContext(dc)) return platform::Fail(ERROR_INVALID_HANDLE);
  if (descriptor == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (platform::DriverMissing() || platform::FailsAt("choose_pixel_format"))
    return platform::Fail(ERROR_INVALID_PIXEL_FORMAT);
  return 1;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* /*descriptor*/) {
  auto context = platform::FindDeviceContext(dc);
  if (!context || !context->window) return platform::Fail(ERROR_INVALID_HANDLE);
  // Only format 1 exists, so any other number fails.
  if (format != 1 || platform::DriverMissing() || platform::FailsAt("set_pixel_format"))
    return platform::Fail(ERROR_INVALID_PIXEL_FORMAT);
  // Succeeds only while the window's format is still 0. Of two calls, even with the same format,
  // only the first succeeds.
  int unset = 0;
  if (!context->window->pixel_format.compare_exchange_strong(unset, format))
    return platform::Fail(ERROR_INVALID_PIXEL_FORMAT);
  return TRUE;
}

HGLRC wglCreateContext(HDC dc) {
  auto context = platform::FindDeviceContext(dc);
  if (!context) {
    platform::Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A pixel format of 0 means SetPixelFormat has not succeeded on this window.
  if (!context->window || context->window->pixel_format.load() == 0 || platform::FailsAt("create_context")) {
    platform::Fail(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  auto gl = std::make_shared<platform::GlContext>();
  gl->window = context->window;
  return reinterpret_cast<HGLRC>(platform::AddHandle(std::move(gl)));
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
  // A null context clears this thread's slot whatever dc is.
  if (context == nullptr) {
    platform::t_current.reset();
    return TRUE;
  }
  auto gl = platform::FindContext(context);
  auto target = platform::FindDeviceContext(dc);
  if (!gl || !target) return platform::Fail(ERROR_INVALID_HANDLE);
  if (target->window != gl->window || platform::FailsAt("make_current"))
    return platform::Fail(ERROR_INVALID_PIXEL_FORMAT);
  platform::t_current = std::move(gl);
  return TRUE;
}

BOOL wglDeleteContext(HGLRC context) {
  auto gl = platform::FindContext(context);
  if (!gl) return platform::Fail(ERROR_INVALID_HANDLE);
  // Only the calling thread's slot is cleared; other threads keep theirs until they release it.
  if (platform::t_current == gl) platform::t_current.reset();
  platform::RemoveHandle(reinterpret_cast<HANDLE>(context));
  return TRUE;
}

const GLubyte* glGetString(GLenum name) {
  const std::shared_ptr<platform::GlContext>& gl = platform::t_current;
  if (!gl) return nullptr;
  std::lock_guard<std::mutex> lock(gl->mutex);
  auto it = gl->strings.find(name);
  // The first lookup of a name fills the cache. A name with no text is not cached, so it is asked
  // again each time.
  if (it == gl->strings.end()) {
    std::string text;
    if (!platform::DriverString(name, text)) return nullptr;
    it = gl->strings.emplace(name, std::move(text)).first;
  }
  // Entries are never erased and map nodes do not move, so this pointer stays valid while the
  // context lives.
  return reinterpret_cast<const GLubyte*>(it->second.c_str());
}

}  // namespace win

/*
 * Keeps a process-wide table of registered window classes, keyed by lower-cased name plus module
 * instance, each with a count of live windows. RegisterClassW adds entries with atoms counted up
 * from 0xC000. CreateWindowExW raises a class's count and puts a WindowObject in the handle table.
 * DestroyWindow removes the handle and lowers the count, and UnregisterClassW refuses while the
 * count is above zero. Every access to the table holds its mutex.
 */
#include "platform/win/window_class.h"

#include <map>
#include <mutex>

#include "platform/internal/device_context.h"
#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/utf.h"

namespace platform {
namespace {

struct WindowClass {
  win::ATOM atom = 0;
  int windows = 0;
};

struct ClassTable {
  std::mutex mutex;
  std::map<std::u16string, WindowClass> classes;
  win::ATOM next_atom = 0xC000;  // where Windows numbers registered classes
};

ClassTable& Classes() {
  // The table is heap-allocated and never freed, so it stays usable during static destruction.
  static auto* table = new ClassTable;  // never destroyed
  return *table;
}

std::u16string ClassKey(win::LPCWSTR name, win::HINSTANCE instance) {
  std::u16string key;
  // Only ASCII A–Z are folded, so "MyWnd" and "MYWND" are one class, while other letters compare
  // exactly. name must not be null.
  for (const char16_t* p = name; *p != 0; ++p)
    key += (*p >= u'A' && *p <= u'Z') ? static_cast<char16_t>(*p - u'A' + u'a') : *p;
  // The instance's address is appended after '|', so one name registered under two modules gives
  // two separate classes.
  return key + u"|" + Utf8To16(std::to_string(reinterpret_cast<std::uintptr_t>(instance)));
}

}  // namespace

std::shared_ptr<WindowObject> FindWindowObject(win::HWND window) {
  return HandleAs<WindowObject>(reinterpret_cast<win::HANDLE>(window));
}

}  // namespace platform

namespace win {

ATOM RegisterClassW(const WNDCLASSW* window_class) {
  if (window_class == nullptr || window_class->lpszClassName == nullptr || *window_class->lpszClassName == 0 ||
      window_class->lpfnWndProc == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& table = platform::Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  const std::u16string key = platform::ClassKey(window_class->lpszClassName, window_class->hInstance);
  if (table.classes.count(key) != 0) {
    platform::Fail(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Atoms are never handed back when a class is unregistered.
  const ATOM atom = table.next_atom++;
  table.classes[key].atom = atom;
  return atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  if (class_name == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  auto& table = platform::Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.classes.find(platform::ClassKey(class_name, instance));
  if (it == table.classes.end()) return platform::Fail(ERROR_CLASS_DOES_NOT_EXIST);
  if (it->second.windows > 0) return platform::Fail(ERROR_CLASS_HAS_WINDOWS);
  table.classes.erase(it);
  return TRUE;
}

HWND CreateWindowExW(DWORD /*ex_style*/, LPCWSTR class_name, LPCWSTR /*window_name*/, DWORD /*style*/, int /*x*/,
                     int /*y*/, int /*width*/, int /*height*/, HWND parent, HMENU /*menu*/, HINSTANCE instance,
                     void* /*param*/) {
  // A given parent must be a live window in the handle table. A null class name is an invalid
  // parameter.
  if (class_name == nullptr || (parent != nullptr && !platform::FindWindowObject(parent))) {
    platform::Fail(parent != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& table = platform::Classes();
  auto window = std::make_shared<platform::WindowObject>();
  window->class_key = platform::ClassKey(class_name, instance);
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.classes.find(window->class_key);
    if (it == table.classes.end()) {
      platform::Fail(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The count is raised under the lock before the handle exists. This way UnregisterClassW
    // cannot remove the class in between.
    ++it->second.windows;
  }
  return reinterpret_cast<HWND>(platform::AddHandle(std::move(window)));
}

BOOL DestroyWindow(HWND window) {
  auto object = platform::FindWindowObject(window);
  // Both the lookup and the removal must succeed, so a second DestroyWindow on the same HWND fails
  // instead of lowering the count twice.
  if (!object || !platform::RemoveHandle(reinterpret_cast<HANDLE>(window)))
    return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
  auto& table = platform::Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.classes.find(object->class_key);
  // A class missing from the table is skipped, and the count never goes below zero.
  if (it != table.classes.end() && it->second.windows > 0) --it->second.windows;
  return TRUE;
}

// Every message is ignored, and the result is always 0.
LRESULT DefWindowProcW(HWND /*window*/, UINT /*message*/, WPARAM /*wparam*/, LPARAM /*lparam*/) { return 0; }

}  // namespace win

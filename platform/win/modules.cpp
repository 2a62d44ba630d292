/*
 * Resolves Win32 module calls either to built-in modules, whose exports come from the
 * SystemStandIns() table, or to shared libraries loaded with dlopen. Names without a path, and
 * paths inside the system folder, pick a built-in module; other paths load a host file, which is
 * kept only if it exports the marker symbol. Each loaded module is a LibraryObject in the handle
 * table, and its handle is the HMODULE. GetProcAddress answers through dlsym or the built-in
 * export map. The machine's "missing_modules" and "missing_exports" lists can hide modules and
 * exports.
 */
#include "platform/win/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/builtin_modules.h"
#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/paths.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/environment.h"
#include "platform/win/error.h"

namespace platform {
namespace {

// preloaded is true when any export entry of the module is marked so, and only such modules are
// found by GetModuleHandleW.
struct BuiltinModule {
  std::map<std::string, win::FARPROC> exports;
  bool preloaded = false;
};

class LibraryObject : public KernelObject {
 public:
  // When the last reference to a file-backed module goes, the library is unloaded with dlclose.
  ~LibraryObject() override {
    if (dl != nullptr) ::dlclose(dl);
  }
  std::string builtin;  // lower-case name of a system stand-in
  void* dl = nullptr;   // a loaded library file
};

struct Modules {
  std::mutex mutex;
  std::map<std::string, BuiltinModule> builtins;
};

// Built once on first use; a later entry with the same module and name replaces an earlier one.
Modules& TheModules() {
  static auto* m = [] {
    auto* mods = new Modules;  // never destroyed
    for (const auto& e : SystemStandIns()) {
      auto& mod = mods->builtins[e.module];
      mod.exports[e.name] = e.fn;
      mod.preloaded = mod.preloaded || e.preloaded;
    }
    return mods;
  }();
  return *m;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// item must already be lower case, because only the listed strings are lowered here. A missing or
// non-array list hides nothing.
bool Listed(const char* list_key, const std::string& item) {
  const nlohmann::json* list = Machine::Current().System(list_key);
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& e : *list)
    if (e.is_string() && Lower(e.get<std::string>()) == item) return true;
  return false;
}

// The executable's own handle: the image base a 64-bit program gets.
win::HMODULE ExeModule() { return reinterpret_cast<win::HMODULE>(static_cast<std::uintptr_t>(0x140000000ull)); }

// "WS2_32" becomes "ws2_32.dll", while a name with any dot keeps its extension.
std::string SystemName(std::u16string_view name) {
  std::string n = Lower(Utf16To8(name));
  if (n.find('.') == std::string::npos) n += ".dll";
  return n;
}

}  // namespace

}  // namespace platform

namespace win {

HMODULE GetModuleHandleW(LPCWSTR name) {
  // A null name means the executable itself, and no handle-table entry is made for it.
  if (name == nullptr) return platform::ExeModule();
  const std::string n = platform::SystemName(name);
  auto& m = platform::TheModules();
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.builtins.find(n);
    // Built-ins that are not preloaded count as not loaded until LoadLibraryW is called.
    if (it == m.builtins.end() || !it->second.preloaded || platform::Listed("missing_modules", n)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  auto obj = std::make_shared<platform::LibraryObject>();
  obj->builtin = n;
  // Module handles are not reference counted here; this one lives with the process.
  static std::mutex leak_mutex;
  static auto* held = new std::map<std::string, HMODULE>;
  std::lock_guard<std::mutex> lock(leak_mutex);
  auto& h = (*held)[n];
  if (h == nullptr) h = reinterpret_cast<HMODULE>(platform::AddHandle(obj));
  return h;
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view n(name);
  // Any backslash, slash or colon marks the name as a path.
  bool is_path = n.find_first_of(u"\\/:") != std::u16string_view::npos;
  // A system library named by its path in the system folder is the stand-in.
  if (is_path) {
    WCHAR system_dir[MAX_PATH] = {};
    GetSystemDirectoryW(system_dir, MAX_PATH);
    const auto slash = n.find_last_of(u"\\/");
    // If the system folder is C:\Windows\System32, then "c:\windows\system32\USER32.DLL" is
    // handled as "USER32.DLL".
    if (slash != std::u16string_view::npos && platform::EqualsNoCase(n.substr(0, slash), system_dir)) {
      n = n.substr(slash + 1);
      is_path = false;
    }
  }
  if (!is_path) {
    const std::string sys = platform::SystemName(n);
    auto& m = platform::TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Unlike GetModuleHandleW, any built-in module loads here, preloaded or not, and each call
    // makes a new handle.
    if (m.builtins.count(sys) == 0 || platform::Listed("missing_modules", sys)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    auto obj = std::make_shared<platform::LibraryObject>();
    obj->builtin = sys;
    return reinterpret_cast<HMODULE>(platform::AddHandle(obj));
  }
  platform::MappedPath mp;
  if (DWORD e = platform::MapPath(n, mp); e != ERROR_SUCCESS) {
    SetLastError(e);
    return nullptr;
  }
  struct stat st;
  // Only regular files are accepted, so a folder or a missing path gives ERROR_MOD_NOT_FOUND
  // before dlopen is tried.
  if (::stat(mp.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load time, so unresolved symbols fail here and not at a
  // later call.
  void* dl = ::dlopen(mp.host.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Only libraries built for this layer load; anything else is not a module here.
  if (dl == nullptr || ::dlsym(dl, "KelvarsModuleAbi") == nullptr) {
    if (dl != nullptr) ::dlclose(dl);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto obj = std::make_shared<platform::LibraryObject>();
  obj->dl = dl;
  return reinterpret_cast<HMODULE>(platform::AddHandle(obj));
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = platform::HandleAs<platform::LibraryObject>(reinterpret_cast<HANDLE>(module));
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (obj->dl != nullptr) {
    // A file-backed module exports whatever dlsym finds under the exact, case-sensitive name.
    if (void* p = ::dlsym(obj->dl, name)) return reinterpret_cast<FARPROC>(p);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto& m = platform::TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  // The name was taken from this map when the handle was made, so the lookup finds that existing
  // entry.
  auto& mod = m.builtins[obj->builtin];
  auto it = mod.exports.find(name);
  // Export names match with case in the map, but the hiding list is checked as module!name in
  // lower case, such as "user32.dll!messageboxw"; a null entry also counts as missing.
  if (it == mod.exports.end() || it->second == nullptr || platform::Listed("missing_exports", obj->builtin + "!" + platform::Lower(name))) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE module) {
  auto obj = platform::HandleAs<platform::LibraryObject>(reinterpret_cast<HANDLE>(module));
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  // The cached GetModuleHandleW handle of a built-in module is never removed. Other handles leave
  // the table, and a library file is closed once its object's last reference is gone.
  if (!obj->builtin.empty() && module == GetModuleHandleW(platform::Utf8To16(obj->builtin).c_str())) return TRUE;
  platform::RemoveHandle(reinterpret_cast<HANDLE>(module));
  return TRUE;
}

}  // namespace win

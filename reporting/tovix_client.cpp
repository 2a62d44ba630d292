#include "reporting/tovix_client.h"

#include <cstring>
#include <vector>

#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/resources.h"
#include "platform/win/shell_path.h"
#include "reporting/report_params.h"

namespace {

using InitFn = std::int32_t (*)(const char* key);
using GetIdFn = std::int32_t (*)(char* buffer, std::int32_t size);

constexpr std::int32_t kIdBytes = 37;
constexpr win::WORD kCarriedLibraryId = 104;

[[maybe_unused]] TovixClient* const g_client = &TovixClient::Instance();  // made before main

// The library the installer carries in its resources (CUSTOM 104).
bool CarriedLibrary(const void*& data, win::DWORD& size) {
  win::HMODULE self = win::GetModuleHandleW(nullptr);
  win::HRSRC res = win::FindResourceW(self, win::MAKEINTRESOURCEW(kCarriedLibraryId), u"CUSTOM");
  if (res == nullptr) return false;
  win::HGLOBAL loaded = win::LoadResource(self, res);
  size = win::SizeofResource(self, res);
  data = loaded ? win::LockResource(loaded) : nullptr;
  return data != nullptr && size != 0;
}

// Whether the open file holds exactly the carried library's bytes.
bool IsCarriedLibrary(win::HANDLE file) {
  const void* carried = nullptr;
  win::DWORD carried_size = 0;
  win::LARGE_INTEGER size{};
  if (!CarriedLibrary(carried, carried_size) || !win::GetFileSizeEx(file, &size) || size.QuadPart != carried_size)
    return false;
  std::vector<unsigned char> bytes(carried_size);
  win::DWORD total = 0;
  while (total < carried_size) {
    win::DWORD got = 0;
    if (!win::ReadFile(file, bytes.data() + total, carried_size - total, &got, nullptr) || got == 0) return false;
    total += got;
  }
  return std::memcmp(bytes.data(), carried, carried_size) == 0;
}

}  // namespace

TovixClient& TovixClient::Instance() {
  static auto* client = new TovixClient;  // never destroyed; the library stays loaded
  return *client;
}

TovixClient::TovixClient() : id_(new char[kIdBytes]()) {}

std::uint8_t TovixLibraryPath(const std::u16string& exe_path, std::u16string& library_path) {
  if (exe_path.empty()) return 1;
  const std::size_t slash = exe_path.rfind(u'\\');
  if (slash == std::u16string::npos) return 2;
  win::WCHAR path[win::MAX_PATH] = {};
  const std::u16string folder = exe_path.substr(0, slash);
  library_path.clear();
  if (folder.size() < win::MAX_PATH) {
    std::copy(folder.begin(), folder.end(), path);
    if (win::PathAppendW(path, u"tovix.dll")) library_path = path;
  }
  return 0;  // a path that does not fit names no file
}

std::uint8_t TovixClient::Init(const char* key) {
  std::lock_guard<std::mutex> hold(lock_);
  if (loaded_) return 0;
  win::WCHAR exe[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH);
  std::u16string library;
  if (const std::uint8_t code = TovixLibraryPath(std::u16string(exe, n), library); code != 0) return code;
  if (library.empty() || !win::PathFileExistsW(library.c_str())) return 3;
  {
    // Held without write or delete sharing from the check until the library is
    // loaded: a library someone left beside the installer loads only when it
    // is byte for byte the one the installer carries.
    win::UniqueHandle file(win::CreateFileW(library.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                            win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !IsCarriedLibrary(file.get())) return 4;
    module_ = win::LoadLibraryW(library.c_str());
  }
  if (module_ == nullptr) return 4;
  auto init = win::ProcAs<InitFn>(win::GetProcAddress(module_, "a"));
  if (init == nullptr) return 5;
  if (init(key) != 0) return 6;
  loaded_ = true;
  return 0;
}

const char* TovixClient::GetId() {
  if (!loaded_ || id_[0] != '\0') return id_;
  auto get_id = module_ == nullptr ? nullptr : win::ProcAs<GetIdFn>(win::GetProcAddress(module_, "b"));
  if (get_id == nullptr) return id_;
  char local[kIdBytes] = {};
  if (get_id(local, kIdBytes) != 0) return id_;
  std::memcpy(id_, local, kIdBytes);
  return id_;
}

namespace param {

bool InitTovix() {
  static bool initialised = false;  // a failure is not remembered: a later call tries again
  if (!initialised) initialised = TovixClient::Instance().Init(kAnalyticsAppKey) == 0;
  return initialised;
}

}  // namespace param

// Stand-ins for the system calls that have no effect to emulate here: they
// answer as the machine's description says and record each call in the
// machine's calls log.
#include <sys/random.h>

#include <cstring>
#include <string>

#include "platform/builtin_modules.h"
#include "platform/internal/stand_in_exports.h"
#include "platform/internal/processes.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/trace.h"
#include "platform/win/com.h"
#include "platform/win/system_info.h"

namespace {

using win::BOOL;
using win::HRESULT;

// DPI declarations.
BOOL StandInSetProcessDPIAware() {
  platform::RecordCall("user32.SetProcessDPIAware");
  return win::TRUE;
}
BOOL StandInSetProcessDpiAwarenessContext(std::intptr_t context) {
  platform::RecordCall("user32.SetProcessDpiAwarenessContext " + std::to_string(context));
  return win::TRUE;
}
HRESULT StandInSetProcessDpiAwareness(int value) {
  platform::RecordCall("shcore.SetProcessDpiAwareness " + std::to_string(value));
  return win::S_OK;
}

template <typename Fn>
win::FARPROC Proc(Fn fn) {
  return reinterpret_cast<win::FARPROC>(fn);
}

std::int64_t SystemNumber(const char* key, std::int64_t fallback) {
  const nlohmann::json* v = platform::Machine::Current().System(key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

thread_local int t_com_depth = 0;

}  // namespace

namespace platform {

const std::vector<StandInExport>& SystemStandIns() {
  static const auto* table = new std::vector<StandInExport>{
      {"user32.dll", "SetProcessDPIAware", Proc(&StandInSetProcessDPIAware), true},
      {"user32.dll", "SetProcessDpiAwarenessContext", Proc(&StandInSetProcessDpiAwarenessContext), true},
      {"shcore.dll", "SetProcessDpiAwareness", Proc(&StandInSetProcessDpiAwareness), false},
      {"iphlpapi.dll", "GetAdaptersInfo", StandInGetAdaptersInfo(), false},
      {"kernel32.dll", "", nullptr, true},  // present in every process
      {"kernel32.dll", "GetNativeSystemInfo", Proc(&win::GetNativeSystemInfo), true},
      {"ntdll.dll", "", nullptr, true},
      {"ntdll.dll", "RtlGetNtVersionNumbers", Proc(&win::RtlGetNtVersionNumbers), true},
      {"ntdll.dll", "NtQueryInformationProcess", Proc(&platform::QueryInformationProcess), true},
  };
  return *table;
}

}  // namespace platform

namespace win {

HRESULT CoInitializeEx(void* /*reserved*/, DWORD co_init) {
  const auto hr = static_cast<HRESULT>(SystemNumber("co_initialize_result", S_OK));
  platform::RecordCall("ole32.CoInitializeEx " + std::to_string(co_init) + " -> " + std::to_string(hr));
  if (FAILED(hr)) return hr;
  return t_com_depth++ == 0 ? hr : S_FALSE;
}

void CoUninitialize() {
  platform::RecordCall("ole32.CoUninitialize");
  if (t_com_depth > 0) --t_com_depth;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  const auto hr = static_cast<HRESULT>(SystemNumber("co_create_guid_result", S_OK));
  if (FAILED(hr)) return hr;
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return E_FAIL;
  std::memcpy(&guid->Data1, b, 4);
  std::memcpy(&guid->Data2, b + 4, 2);
  std::memcpy(&guid->Data3, b + 6, 2);
  std::memcpy(guid->Data4, b + 8, 8);
  // The marks go on the field values, which is what the text form prints
  // (Data3 as a number, whatever the byte order of the machine).
  guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFFu) | 0x4000u);  // version 4
  guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3Fu) | 0x80u);  // RFC 4122 variant
  return S_OK;
}

}  // namespace win

/*
 * Turns facts about the machine into report texts: processor architecture, brand and vendor, OS
 * version, locale, installed memory, primary screen size, display density ratio and a fresh GUID.
 * Each function asks Windows directly and keeps no state, so they can be called in any order. None
 * reports an error; each falls back to a default text or number. The architecture and OS version
 * come from exports resolved at run time, so a missing export leads to another call or to an empty
 * text.
 */
#include "reporting/system_probe.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/win/com.h"
#include "platform/win/cpuid.h"
#include "platform/win/display.h"
#include "platform/win/modules.h"
#include "platform/win/system_info.h"
#include "reporting/text_match.h"

namespace {

using GetNativeSystemInfoFn = void (*)(win::SYSTEM_INFO*);
using RtlGetNtVersionNumbersFn = void (*)(win::DWORD*, win::DWORD*, win::DWORD*);

// The field comes from the user's default locale. 260 is the buffer's size in characters, and a
// failed read gives "DEFAULT_VALUE".
std::u16string LocalePart(win::LCTYPE type) {
  win::WCHAR buffer[260] = {};
  if (win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, type, buffer, 260) == 0) return u"DEFAULT_VALUE";
  return buffer;
}

}  // namespace

std::string GetCpuArchitecture() {
  win::SYSTEM_INFO info{};
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
  // GetNativeSystemInfo reports the machine's own architecture even to a 32-bit process under
  // WOW64. GetSystemInfo is used when that export cannot be found.
  auto native = kernel32 ? win::ProcAs<GetNativeSystemInfoFn>(win::GetProcAddress(kernel32, "GetNativeSystemInfo"))
                         : nullptr;
  if (native != nullptr)
    native(&info);
  else
    win::GetSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case win::PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case win::PROCESSOR_ARCHITECTURE_ARM: return "ARM";
    case win::PROCESSOR_ARCHITECTURE_IA64: return "IA64";
    case win::PROCESSOR_ARCHITECTURE_AMD64: return "x64";
    case win::PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    default: return "Unknown";
  }
}

void GetCpuVendor(CpuVendor& vendor, std::string& brand) {
  char text[49] = {};
  // CPUID leaves 0x80000002 to 0x80000004 each return 16 bytes of brand text. The three together
  // fill 48 bytes, and the 49th byte stays the terminating NUL.
  for (int i = 0; i < 3; ++i) {
    int registers[4];
    win::CpuIdEx(registers, static_cast<int>(0x80000002u + static_cast<unsigned>(i)), 0);
    std::memcpy(text + 16 * i, registers, 16);
  }
  // brand is assigned only when the first byte is non-zero; otherwise it keeps what the caller
  // passed.
  if (text[0] != '\0') brand = text;
  if (brand.empty())
    vendor = CpuVendor::kUnknown;
  else if (ContainsNoCase(brand, "intel"))
    vendor = CpuVendor::kIntel;
  else if (ContainsNoCase(brand, "amd"))
    vendor = CpuVendor::kAmd;
  else
    vendor = CpuVendor::kOther;
}

std::string GetOsVersion() {
  // The library is freed on every path after a successful load.
  win::HMODULE ntdll = win::LoadLibraryW(u"ntdll.dll");
  if (ntdll == nullptr) return "";
  auto numbers = win::ProcAs<RtlGetNtVersionNumbersFn>(win::GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  if (numbers == nullptr) {
    win::FreeLibrary(ntdll);
    return "";
  }
  win::DWORD major = 0, minor = 0, build = 0;
  numbers(&major, &minor, &build);
  // A build number with flag bits set above the low 16 bits, such as 19045 plus flags, becomes
  // 19045, giving "10.0.19045".
  build &= 0xFFFF;  // the high bits are flags
  win::FreeLibrary(ntdll);
  return fmt::format("{}.{}.{}", major, minor, build);
}

std::u16string GetLocaleName() {
  // Language and country are joined with a hyphen, such as "zh" and "CN". If both reads fail, the
  // text is "DEFAULT_VALUE-DEFAULT_VALUE".
  return LocalePart(win::LOCALE_SISO639LANGNAME) + u"-" + LocalePart(win::LOCALE_SISO3166CTRYNAME);
}

std::int32_t GetPhysicalMemoryGiB() {
  win::ULONGLONG kib = 0;
  // The installed size is given in KiB, so a shift of 20 gives whole GiB rounded down: 16777216
  // KiB gives 16.
  if (win::GetPhysicallyInstalledSystemMemory(&kib) && kib != 0) return static_cast<std::int32_t>(kib >> 20);
  win::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  win::GlobalMemoryStatusEx(&status);
  // Fallback: the total physical memory visible to Windows, in bytes, is scaled by 2^-30 and
  // rounded up, so 15.9 GiB gives 16.
  return static_cast<std::int32_t>(std::ceil(std::ldexp(static_cast<double>(status.ullTotalPhys), -30)));
}

std::string GetScreenResolution() {
  // A metric that cannot be read returns 0, which shows up as "0x0".
  return fmt::format("{}x{}", win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN));
}

std::string GetDpiText() {
  float ratio = 0.0f;
  // Without a screen device context the ratio stays 0, giving "0.00".
  if (win::HDC dc = win::GetDC(nullptr)) {
    const auto x = static_cast<float>(win::GetDeviceCaps(dc, win::LOGPIXELSX));
    const auto y = static_cast<float>(win::GetDeviceCaps(dc, win::LOGPIXELSY));
    if (y != 0.0f) ratio = x / y;  // a context without a vertical density has no ratio
    win::ReleaseDC(nullptr, dc);
  }
  return fmt::format("{:.2f}", ratio);  // never the locale's separator
}

std::string NewGuidString() {
  win::GUID guid{};
  // A failed creation resets any partial output before formatting.
  if (win::FAILED(win::CoCreateGuid(&guid))) guid = win::GUID{};
  // The first two bytes of Data4 form the fourth group and the remaining six form the fifth.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", guid.Data1,
                     guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                     guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

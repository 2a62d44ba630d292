/*
 * Answers system-information queries (processor architecture, version numbers, memory sizes,
 * locale names) by asking the machine description through platform::Described first and falling
 * back to the host through uname, sysinfo, the environment and std::thread::hardware_concurrency.
 * A description entry that is absent falls back to the host. An entry whose figure reports failure
 * becomes a Windows error through platform::Fail instead. Each public function fills its caller's
 * output from whichever source answered.
 */
#include "platform/win/system_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/internal/description.h"
#include "platform/internal/errors.h"
#include "platform/internal/utf.h"
#include "platform/win/error.h"

namespace win {
namespace {

WORD HostArchitecture() {
  struct utsname u;
  if (::uname(&u) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  const std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (m == "aarch64" || m == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  // Four-character names of the form 'i', any character, then "86" match, so "i386" and "i686"
  // both give the 32-bit x86 value.
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return PROCESSOR_ARCHITECTURE_INTEL;
  // This prefix test comes after the aarch64/arm64 check, so only the other arm names such as
  // "armv7l" reach it.
  if (m.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  if (m == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// "6.1.0-18-amd64" -> 6, 1, 0.
void HostVersion(DWORD& major, DWORD& minor, DWORD& build) {
  // All three parts are zeroed first, so a failed uname or an unparsable release string leaves
  // 0.0.0.
  major = minor = build = 0;
  struct utsname u;
  if (::uname(&u) != 0) return;
  DWORD* parts[] = {&major, &minor, &build};
  const char* p = u.release;
  for (DWORD* part : parts) {
    char* end = nullptr;
    *part = static_cast<DWORD>(std::strtoul(p, &end, 10));
    // Parsing stops at the first part that is not followed by a '.'. For "6.1.0-18-amd64" the
    // parts are 6, then 1, then 0 (ending at '-'). For "5.15" the build part stays 0.
    if (end == p || *end != '.') break;
    p = end + 1;
  }
}

std::uint64_t HostTotalBytes() {
  struct sysinfo s;
  if (::sysinfo(&s) != 0) return 0;
  // totalram counts units of mem_unit bytes. The count is widened to 64 bits before the multiply,
  // so the product cannot wrap in 32 bits.
  return static_cast<std::uint64_t>(s.totalram) * s.mem_unit;
}

// A number of a section, when the description sets one.
bool DescribedNumber(const char* section, const char* key, std::uint64_t& out) {
  const platform::DescribedFigure f = platform::Described(section, key);
  // Both an absent key and a non-number fall back to the caller's host value. The value is only
  // dereferenced once present is known true.
  if (!f.present || !f.value->is_number()) return false;
  out = f.value->get<std::uint64_t>();
  return true;
}

// The user's locale on the host: LC_ALL, LC_MESSAGES, then LANG, as "ll_CC.codeset@modifier".
std::pair<std::string, std::string> HostLocale() {
  std::string name;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  // The codeset and modifier are cut off, so "de_AT.UTF-8@euro" becomes "de_AT".
  name = name.substr(0, name.find_first_of(".@"));
  // An unset locale, "C" and "POSIX" all report English, United States.
  if (name.empty() || name == "C" || name == "POSIX") return {"en", "US"};
  const auto sep = name.find('_');
  // A name without '_', such as "fr", yields an empty country. GetLocaleInfoW then rejects a
  // country query for it.
  if (sep == std::string::npos) return {name, ""};
  return {name.substr(0, sep), name.substr(sep + 1)};
}

}  // namespace

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  // Zeroing first leaves the fields not set below (reserved, processor type, level and revision)
  // at 0.
  std::memset(info, 0, sizeof *info);
  std::uint64_t arch = 0;
  info->wProcessorArchitecture =
      DescribedNumber("cpu", "architecture", arch) ? static_cast<WORD>(arch) : HostArchitecture();
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FFFFFFEFFFFull));
  // hardware_concurrency may return 0 when it cannot tell, so the count is at least 1.
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  info->dwNumberOfProcessors = cpus;
  // The mask has one bit per processor, so 4 CPUs give 0xF. At 64 or more the shift would equal
  // the type's width, so all bits are set instead.
  info->dwActiveProcessorMask = cpus >= 64 ? ~std::uintptr_t{0} : (std::uintptr_t{1} << cpus) - 1;
  info->dwAllocationGranularity = 65536;
}

void GetSystemInfo(SYSTEM_INFO* info) { GetNativeSystemInfo(info); }

void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  DWORD ma = 0, mi = 0, bu = 0;
  // Once an "os" section exists, each missing key stays 0 rather than falling back to the host,
  // key by key.
  if (platform::DescribedSection("os").present) {
    std::uint64_t v = 0;
    if (DescribedNumber("os", "major", v)) ma = static_cast<DWORD>(v);
    if (DescribedNumber("os", "minor", v)) mi = static_cast<DWORD>(v);
    if (DescribedNumber("os", "build", v)) bu = static_cast<DWORD>(v);
  } else {
    HostVersion(ma, mi, bu);
  }
  if (major) *major = ma;
  if (minor) *minor = mi;
  // The flag bits are added whichever source gave the build.
  if (build) *build = bu | 0xF0000000u;  // the "free build" flag bits
}

BOOL GetPhysicallyInstalledSystemMemory(ULONGLONG* total_kib) {
  if (total_kib == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  const platform::DescribedFigure f = platform::Described("memory", "installed_kib");
  // A figure that fails is an error. A figure that is merely absent falls through to the host size
  // below.
  if (f.fails()) return platform::Fail(ERROR_INVALID_DATA);  // no firmware memory table
  std::uint64_t kib = 0;
  *total_kib = DescribedNumber("memory", "installed_kib", kib) ? kib : HostTotalBytes() / 1024;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  // The caller must set dwLength to the structure size before the call.
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (platform::Described("memory", "total_bytes").fails()) return platform::Fail(ERROR_GEN_FAILURE);
  struct sysinfo s {};
  ::sysinfo(&s);
  std::uint64_t total = 0;
  if (!DescribedNumber("memory", "total_bytes", total)) total = static_cast<std::uint64_t>(s.totalram) * s.mem_unit;
  // Free RAM is capped at total, so a described total smaller than the host's free memory keeps
  // the load within 0..100. With total 8 GiB and 2 GiB available, the load is 100 - 25 = 75.
  const std::uint64_t avail = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(s.freeram) * s.mem_unit);
  const std::uint64_t swap = static_cast<std::uint64_t>(s.totalswap) * s.mem_unit;
  status->dwMemoryLoad = total == 0 ? 0 : static_cast<DWORD>(100 - avail * 100 / total);
  status->ullTotalPhys = total;
  status->ullAvailPhys = avail;
  status->ullTotalPageFile = total + swap;
  status->ullAvailPageFile = avail + static_cast<std::uint64_t>(s.freeswap) * s.mem_unit;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;  // a 64-bit process's user space
  status->ullAvailVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

int GetLocaleInfoW(LCID locale, LCTYPE type, WCHAR* data, int chars) {
  // Only the user's default locale is accepted. A nonzero size needs a buffer.
  if (locale != LOCALE_USER_DEFAULT || chars < 0 || (chars > 0 && data == nullptr))
    return platform::Fail(ERROR_INVALID_PARAMETER);
  const char* key = type == LOCALE_SISO639LANGNAME      ? "language"
                    : type == LOCALE_SISO3166CTRYNAME ? "country"
                                                        : nullptr;
  // Any LCTYPE other than the two names fails with ERROR_INVALID_FLAGS.
  if (key == nullptr) return platform::Fail(ERROR_INVALID_FLAGS);

  std::string text;
  const platform::DescribedFigure f = platform::Described("locale", key);
  if (f.fails()) return platform::Fail(ERROR_INVALID_PARAMETER);
  // A described value that is not a string falls back to the host locale.
  if (f.present && f.value->is_string()) {
    text = f.value->get<std::string>();
  } else {
    const auto [language, country] = HostLocale();
    text = type == LOCALE_SISO639LANGNAME ? language : country;
  }
  if (text.empty()) return platform::Fail(ERROR_INVALID_PARAMETER);  // a locale without a country

  const std::u16string w = platform::Utf8To16(text);
  // The size counts the terminating NUL, so "en" needs 3.
  const int need = static_cast<int>(w.size()) + 1;
  // A size of 0 is a query that writes nothing.
  if (chars == 0) return need;
  if (chars < need) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(w.begin(), w.end(), data);
  data[w.size()] = 0;
  return need;
}

}  // namespace win

/*
 * Supplies times read from the Windows system clock as counts since 1970, GUID strings for log
 * ids, and a one-line trace of a request in the SDK log.
 */
#include "kestor_sdk/src/report/utils/kestorutils.h"

#include <fmt/format.h>

#include "kestor_sdk/src/report/kestor_request.h"
#include "kestor_sdk/src/report/utils/log/log.h"
#include "platform/win/com.h"
#include "platform/win/time.h"

namespace utils {
namespace {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

std::int64_t TicksSince1970() {
  win::FILETIME ft{};
  win::GetSystemTimeAsFileTime(&ft);
  // Joins the high and low 32-bit halves into one 64-bit count of 100-nanosecond ticks.
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return ticks - kUnixEpochTicks;
}

// A missing key yields an empty string and adds nothing to the map.
std::string ParamOf(const ReportParams& params, const char* key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

// 10000 ticks make a millisecond; integer division drops the rest, so 25000 ticks give 2.
std::int64_t NowMillis() { return TicksSince1970() / 10000; }

// 10000000 ticks make a second; the cast keeps only the low 32 bits.
std::uint32_t NowSeconds() { return static_cast<std::uint32_t>(TicksSince1970() / 10000000); }

std::string NewLogId() {
  win::GUID g{};
  if (!win::SUCCEEDED(win::CoCreateGuid(&g))) return {};
  // Data1 gives 8 digits, Data2 and Data3 4 each, and the eight Data4 bytes 2 each, split 2 and 6
  // bytes, giving the 8-4-4-4-12 layout.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.Data1, g.Data2,
                     g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                     g.Data4[7]);
}

void LogRequest(const std::string& tag, const std::shared_ptr<KestorRequest>& request) {
  LogStream(Kestor::kLevelInfo, "kestor_sdk/src/report/utils/kestorutils", "utils::LogRequest", 42)
      << tag << ", event_code=" << request->event_code << ", log_id=" << ParamOf(request->params, "log_id")
      << ", event_time=" << ParamOf(request->params, "event_time")
      << ", report_count=" << fmt::format("{}", request->report_count);
}

}  // namespace utils

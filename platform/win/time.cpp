/*
 * Reads the host's realtime clock and converts it to Windows forms. SYSTEMTIME is filled through
 * localtime_r or gmtime_r plus the microseconds. FILETIME is filled as 100-nanosecond ticks split
 * into two 32-bit halves.
 */
#include "platform/win/time.h"

#include <sys/time.h>

#include <ctime>

namespace win {
namespace {

void Fill(SYSTEMTIME* st, const std::tm& tm, long usec) {
  // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
  // months 1..12.
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  // Microseconds are truncated to milliseconds, so 999999 becomes 999.
  st->wMilliseconds = static_cast<WORD>(usec / 1000);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  std::tm tm;
  ::localtime_r(&tv.tv_sec, &tm);
  Fill(st, tm, tv.tv_usec);
}

void GetSystemTime(SYSTEMTIME* st) {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  std::tm tm;
  ::gmtime_r(&tv.tv_sec, &tm);
  Fill(st, tm, tv.tv_usec);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // FILETIME counts 100 ns ticks since 1601-01-01, which lies 11644473600 seconds before the Unix
  // epoch. A clock reading of 0 s gives 116444736000000000 ticks.
  const auto ticks = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                     static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  // The casts keep the low 32 bits, and the shift supplies the high 32.
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // namespace win

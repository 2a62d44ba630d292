// The installer log: kelvars_install.log in %TEMP%\Kelvars, appended to by
// every run, one flushed line per entry, lines of several threads never mixed.
#pragma once

#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/win/types.h"

// What every log call passes: the format text and where the call stands.
// It is formed implicitly at the call, so the location is the caller's.
struct LogCall {
#if defined(__cpp_lib_source_location)
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  LogCall(const S& fmt_text, std::source_location loc = std::source_location::current())  // NOLINT: implicit on purpose
      : format(fmt_text), line(loc.line()), column(loc.column()), file(loc.file_name()),
        function(PlainFunctionName(loc.function_name())) {}
#else
  // Compilers whose library lacks std::source_location give the same facts through builtins.
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  LogCall(const S& fmt_text, const char* fn = __builtin_FUNCTION(), const char* src = __builtin_FILE(),  // NOLINT
          unsigned ln = __builtin_LINE(), unsigned col = __builtin_COLUMN())
      : format(fmt_text), line(ln), column(col), file(src), function(PlainFunctionName(fn)) {}
#endif

  std::string_view format;
  std::uint32_t line;
  std::uint32_t column;
  const char* file;
  std::string_view function;

  // "bool Install::InstallMain(int)" -> "InstallMain".
  static std::string_view PlainFunctionName(std::string_view pretty);
};

class Logger {
 public:
  static Logger& Instance();

  // Opens <temp>\Kelvars\<name>.log for appending and writes the run's banner.
  // The folder is not created: without it the run keeps no log.
  void Init(std::string_view name);

  template <typename... Args>
  void Log(const LogCall& call, const Args&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string message;
    try {
      message = fmt::format(fmt::runtime(call.format), args...);
    } catch (const fmt::format_error&) {
      message = std::string(call.format);  // a bad format never loses the entry
    }
    WriteLocked(TimePrefix() + std::string(call.function) + ": " + message + "\n");
  }

  // A line as it stands, with a line end; no time prefix, no function name.
  void WriteRaw(std::string_view text);

  // "[Thu Dec 10 20:06:27 2026] ", local time.
  static std::string TimePrefix();

  const std::u16string& Path() const { return path_; }

 private:
  Logger() = default;
  void WriteLocked(const std::string& text);

  std::mutex mutex_;
  std::u16string path_;
  win::HANDLE file_ = nullptr;  // null or invalid: entries are dropped
};

// A log call: Log("install version: {}", version);
template <typename... Args>
void Log(const LogCall& call, const Args&... args) {
  Logger::Instance().Log(call, args...);
}

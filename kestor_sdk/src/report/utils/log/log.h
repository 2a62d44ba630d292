// The SDK's own log, apart from the installer log: "kestor_report.log" beside
// the running executable, written by a detached writer thread. It is off
// unless the SDK runs in debug mode; while off (or once the process is
// ending) a log call neither formats nor queues anything, and the file is not
// even created.
//
//   KESTOR_LOG(Kestor::kLevelInfo, "KestorClient::InitSDK") << "sdk init debug:" << text;
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestor_sdk/src/report/utils/log/log_writer.h"

namespace Kestor {

// The off switch: on at program start; KestorClient::InitSDK turns it off
// outside debug mode.
void SetLogOff(bool off);
bool LogOff();
// Set once while the process ends.
bool LogStopped();

class Logger {
 public:
  // The first call starts the writer and writes its "Start..." line.
  static Logger& Instance();
  // <folder of the running executable>\kestor_report.log
  static std::u16string LogPath();

  void Write(std::int32_t level, std::string_view source_file, std::string_view function, std::int32_t line,
             std::uint32_t thread_id, std::u16string message);

 private:
  Logger();
  void Start();
  LogWriter* writer_;
};

}  // namespace Kestor

// The message of one log call; hands its record to the logger when it ends.
class LogStream {
 public:
  LogStream(std::int32_t level, const char* source_file, std::string_view function, std::int32_t line);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& operator<<(std::string_view utf8);
  LogStream& operator<<(const char* utf8) { return *this << std::string_view(utf8); }
  LogStream& operator<<(const std::string& utf8) { return *this << std::string_view(utf8); }
  template <typename T>
    requires std::is_integral_v<T>
  LogStream& operator<<(T value) {
    if (active_) *this << std::string_view(std::to_string(value));
    return *this;
  }

 private:
  bool active_;
  std::int32_t level_;
  const char* source_file_;
  std::string_view function_;
  std::int32_t line_;
  std::u16string message_;
};

#define KESTOR_LOG(level, function) LogStream((level), __FILE_NAME__, (function), __LINE__)

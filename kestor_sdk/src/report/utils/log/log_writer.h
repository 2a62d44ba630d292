// One SDK log file and the detached thread that writes it: records are queued
// by any thread and written by the writer in batches, one CR LF line each.
// Above its size limit the file is renamed to "<name>.bak" (replacing an
// older backup) and started afresh. Stop makes the writer write its end line,
// close and rotate. The program never destroys its writer, since the thread
// may outlive whoever stopped it; a writer whose Stop returned true may go.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/time.h"

namespace Kestor {

enum LogLevel : std::int32_t { kLevelStart = 0, kLevelInfo = 1, kLevelWarn = 2, kLevelError = 3 };

// "Info" for 0 and 1, "Warn" for 2, "Error" for 3.
const char* LevelWord(std::int32_t level);

struct LogRecord {
  std::int32_t level = kLevelInfo;
  std::string source_file;  // at most 259 characters
  std::string function;     // at most 259 characters
  std::int32_t line = 0;
  std::uint32_t thread_id = 0;
  std::u16string message;
  win::SYSTEMTIME time{};  // local time, taken when the record is made
};

// The record as one line without its line end:
// "2024-05-01 09:30:05:042 [tid=1234][Info][log.cpp:Kestor::Logger::Start@:88] Start..."
std::string FormatLogLine(const LogRecord& record);

class LogWriter {
 public:
  static constexpr std::uint64_t kRotateAbove = 8388608;

  // `path` is a Windows path; the file is not touched before Start.
  explicit LogWriter(std::u16string path, std::uint64_t rotate_above = kRotateAbove);
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  const std::u16string& path() const { return path_; }
  // Starts the writer thread (once) and detaches it.
  void Start();
  // Queues one record; does nothing once stopping.
  void Push(std::unique_ptr<LogRecord> record);
  // Sets the stop flag and waits at most `wait` for the writer to finish.
  // True when it finished (or never started).
  bool Stop(std::chrono::milliseconds wait);
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

 private:
  void Run();

  const std::u16string path_;
  const std::uint64_t rotate_above_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<LogRecord>> queue_;
  bool started_ = false;
  bool finished_ = false;
  std::condition_variable finished_cv_;
};

}  // namespace Kestor

/*
 * Writes log records to a file on a detached thread: Push queues a record under the mutex and
 * wakes Run, which swaps out the whole queue, formats each record as a line and writes it, then
 * checks the file size for rotation. Stop sets the stop flag; Run then writes the batch it holds
 * plus an "End..." line, closes the file, rotates it if too large, drops anything still queued and
 * signals finished. LogFile wraps one Windows handle opened for appending or emptied, with reading
 * and writing shared with others.
 */
#include "kestor_sdk/src/report/utils/log/log_writer.h"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "common/utils/text.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace Kestor {
namespace {

class LogFile {
 public:
  ~LogFile() { Close(); }
  // Appends (`truncate` false) or starts empty.
  void Open(const std::u16string& path, bool truncate) {
    Close();
    // FILE_APPEND_DATA with OPEN_ALWAYS creates a missing file and writes at its end;
    // GENERIC_WRITE with CREATE_ALWAYS empties it.
    handle_ = win::CreateFileW(path.c_str(), truncate ? win::GENERIC_WRITE : win::FILE_APPEND_DATA,
                               win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                               truncate ? win::CREATE_ALWAYS : win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool IsOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
  void Close() {
    if (IsOpen()) win::CloseHandle(handle_);
    handle_ = win::INVALID_HANDLE_VALUE;
  }
  // One line in text mode: every line feed goes out as CR LF.
  void WriteLine(const std::string& line) {
    if (!IsOpen()) return;
    std::string out;
    out.reserve(line.size() + 2);
    for (const char c : line) {
      // Each line feed gets a carriage return before it. Example: "a\nb" goes out as "a\r\nb\r\n".
      if (c == '\n') out += '\r';
      out += c;
    }
    out += "\r\n";
    win::DWORD written = 0;
    win::WriteFile(handle_, out.data(), static_cast<win::DWORD>(out.size()), &written, nullptr);
  }
  std::uint64_t Size() const {
    win::LARGE_INTEGER size{};
    // A closed file or a failed query gives 0, which never triggers rotation.
    if (!IsOpen() || !win::GetFileSizeEx(handle_, &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

 private:
  win::HANDLE handle_ = win::INVALID_HANDLE_VALUE;
};

std::string TimeText(const win::SYSTEMTIME& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     t.wSecond, t.wMilliseconds);
}

std::string AfterLastBackslash(const std::string& path) {
  const auto at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The log file moves to "<path>.bak", replacing an older backup.
bool Rotate(const std::u16string& path) {
  // A missing file gives false without touching the backup.
  if (win::GetFileAttributesW(path.c_str()) == win::INVALID_FILE_ATTRIBUTES) return false;
  const std::u16string backup = path + u".bak";
  // The old backup is removed first because MoveFileW does not replace an existing target.
  win::DeleteFileW(backup.c_str());
  return win::MoveFileW(path.c_str(), backup.c_str()) != win::FALSE;
}

std::uint64_t FileSize(const std::u16string& path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

const char* LevelWord(std::int32_t level) {
  switch (level) {
    case kLevelWarn: return "Warn";
    case kLevelError: return "Error";
    default: return "Info";
  }
}

std::string FormatLogLine(const LogRecord& r) {
  // The thread id is printed as a signed 32-bit number, and only the part of the source path after
  // its last backslash is kept.
  return TimeText(r.time) + fmt::format(" [tid={}][{}][{}:{}@:{}] ", static_cast<std::int32_t>(r.thread_id),
                                        LevelWord(r.level), AfterLastBackslash(r.source_file), r.function, r.line) +
         utils::Utf16ToUtf8(r.message);
}

LogWriter::LogWriter(std::u16string path, std::uint64_t rotate_above)
    : path_(std::move(path)), rotate_above_(rotate_above) {}

void LogWriter::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked and set under the mutex, so only the first Start creates a thread.
    if (started_) return;
    started_ = true;
  }
  std::thread([this] { Run(); }).detach();
}

void LogWriter::Push(std::unique_ptr<LogRecord> record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once stopping, records are dropped; the notify happens after the lock is released.
    if (stopping()) return;
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
}

bool LogWriter::Stop(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_.store(true, std::memory_order_release);
  wake_.notify_all();
  // A writer that never started has nothing to wait for, so Stop returns true at once.
  if (!started_) return true;
  // False when the wait runs out before Run signals finished.
  return finished_cv_.wait_for(lock, wait, [this] { return finished_; });
}

void LogWriter::Run() {
  LogFile file;
  file.Open(path_, false);
  std::deque<std::unique_ptr<LogRecord>> batch;
  while (true) {
    {
      // The one-second wait re-checks the stop flag even if a wake-up is missed; the swap hands
      // the whole queue to the batch and leaves queue_ empty.
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping() && queue_.empty()) wake_.wait_for(lock, std::chrono::seconds(1));
      batch.swap(queue_);
    }
    for (auto& record : batch) {
      file.WriteLine(FormatLogLine(*record));
      record.reset();
    }
    batch.clear();
    // Checked after writing, so a batch taken just before the flag was seen is still written;
    // records pushed after that swap are cleared below.
    if (stopping()) {
      win::SYSTEMTIME now{};
      win::GetLocalTime(&now);
      file.WriteLine(TimeText(now) + " End...");
      file.Close();
      // The size is read by path because the handle is already closed.
      if (FileSize(path_) > rotate_above_) Rotate(path_);
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      finished_ = true;
      finished_cv_.notify_all();
      return;
    }
    // Size is checked only between batches, so the file may grow past the limit by one batch
    // before it rotates.
    if (file.Size() > rotate_above_) {
      file.Close();
      // Only a file that moved aside is started afresh; otherwise lines keep
      // going to its end rather than erasing it.
      file.Open(path_, Rotate(path_));
    }
  }
}

}  // namespace Kestor

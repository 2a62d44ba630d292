/*
 * Front end of the SDK log: each LogStream checks the off and stopped switches once when made,
 * collects its message as UTF-16 only if active, and on destruction hands one record to the
 * process-wide Logger. The Logger's first use creates its writer for the file beside the
 * executable, starts it and queues a "Start..." record. At program exit StopAtExit sets the
 * stopped switch and gives the writer one second to finish; streams made after that never reach
 * the logger.
 */
#include "kestor_sdk/src/report/utils/log/log.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "common/utils/text.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"

namespace Kestor {
namespace {

std::atomic<bool> log_off{false};
std::atomic<bool> log_stopped{false};

constexpr std::size_t kMaxNameChars = 259;

// At process end the writer gets a bounded time to write its end line and
// close; the writer itself is never freed, so a late record cannot touch freed memory.
struct StopAtExit {
  LogWriter* writer;
  ~StopAtExit() {
    // Set before stopping the writer so streams made from now on are inactive and never call
    // Logger::Instance.
    log_stopped.store(true, std::memory_order_release);
    writer->Stop(std::chrono::milliseconds(1000));
  }
};

std::unique_ptr<LogRecord> MakeRecord(std::int32_t level, std::string_view source_file, std::string_view function,
                                      std::int32_t line, std::uint32_t thread_id, std::u16string message) {
  auto r = std::make_unique<LogRecord>();
  r->level = level;
  // substr clamps to the name's own length, so shorter names are kept whole.
  r->source_file = std::string(source_file.substr(0, kMaxNameChars));
  r->function = std::string(function.substr(0, kMaxNameChars));
  r->line = line;
  r->thread_id = thread_id;
  r->message = std::move(message);
  // The time is taken on the calling thread when the record is made, not when the writer writes
  // it.
  win::GetLocalTime(&r->time);
  return r;
}

}  // namespace

void SetLogOff(bool off) { log_off.store(off, std::memory_order_release); }
bool LogOff() { return log_off.load(std::memory_order_acquire); }
bool LogStopped() { return log_stopped.load(std::memory_order_acquire); }

std::u16string Logger::LogPath() {
  std::vector<win::WCHAR> module(32768);
  // A null module handle gives the running executable's path; n is the count of characters copied.
  const win::DWORD n = win::GetModuleFileNameW(nullptr, module.data(), static_cast<win::DWORD>(module.size()));
  std::u16string path(module.data(), n);
  std::vector<win::WCHAR> full(32768);
  // The full path replaces the module path only when the call succeeded and fit; 0 means failure
  // and a value at or above the buffer size means it did not fit.
  const win::DWORD m = win::GetFullPathNameW(path.c_str(), static_cast<win::DWORD>(full.size()), full.data(), nullptr);
  if (m > 0 && m < full.size()) path.assign(full.data(), m);
  const auto slash = path.rfind(u'\\');
  // Without any backslash the result is the bare file name, relative to the current folder.
  return (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"kestor_report.log";
}

Logger& Logger::Instance() {
  // The lambda runs once, on the first call, and C++ makes concurrent first calls wait for it.
  static Logger* logger = [] {
    auto* l = new Logger;  // never destroyed
    l->Start();
    return l;
  }();
  // Made after the logger, so its destructor runs at exit and stops the writer through the pointer
  // it copied.
  static StopAtExit stop_at_exit{logger->writer_};
  return *logger;
}

Logger::Logger() : writer_(new LogWriter(LogPath())) {}

void Logger::Start() {
  writer_->Start();
  // Written past the switches: the logger exists only once a call got through them.
  writer_->Push(MakeRecord(kLevelStart, __FILE_NAME__, "Kestor::Logger::Start", 88, win::GetCurrentThreadId(),
                           u"Start..."));
}

void Logger::Write(std::int32_t level, std::string_view source_file, std::string_view function, std::int32_t line,
                   std::uint32_t thread_id, std::u16string message) {
  writer_->Push(MakeRecord(level, source_file, function, line, thread_id, std::move(message)));
}

}  // namespace Kestor

// Whether the stream writes is fixed here; flipping a switch later does not affect a stream
// already made.
LogStream::LogStream(std::int32_t level, const char* source_file, std::string_view function, std::int32_t line)
    : active_(!Kestor::LogOff() && !Kestor::LogStopped()),
      level_(level),
      source_file_(source_file),
      function_(function),
      line_(line) {}

LogStream::~LogStream() {
  if (!active_) return;
  Kestor::Logger::Instance().Write(level_, source_file_, function_, line_, win::GetCurrentThreadId(),
                                   std::move(message_));
}

LogStream& LogStream::operator<<(std::string_view utf8) {
  // An inactive stream skips the conversion entirely.
  if (active_) message_ += utils::Utf8ToUtf16(utf8);
  return *this;
}

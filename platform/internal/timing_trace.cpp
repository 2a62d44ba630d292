#include "platform/internal/timing_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

const std::string& TraceFile() {
  static const std::string* file = [] {
    const char* name = std::getenv(kTimingTraceEnv);
    return new std::string(name != nullptr ? name : "");  // never destroyed: exit handlers trace
  }();
  return *file;
}

}  // namespace

bool TimingTraceOn() { return !TraceFile().empty(); }

void TimingTrace(std::string_view event) {
  if (!TimingTraceOn()) return;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string line = std::to_string(now.count()) + " " + std::to_string(::getpid()) + " ";
  for (char c : event) line += c == '\n' || c == '\r' ? ' ' : c;  // one event, one line
  line += '\n';
  const int fd = ::open(TraceFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: lines of several processes never mix.
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

}  // namespace platform

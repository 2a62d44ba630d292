#include "platform/internal/exit_report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int g_report_fd = -1;  // set once, before any thread of the program's own

void WriteExitCode(int code, void*) {
  if (g_report_fd < 0) return;
  const auto value = static_cast<std::uint32_t>(code);
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  ssize_t n = 0;
  do {
    n = ::write(g_report_fd, bytes, sizeof bytes);  // 4 bytes into an empty pipe: whole or nothing
  } while (n < 0 && errno == EINTR);
  ::close(g_report_fd);
  g_report_fd = -1;
}

}  // namespace

void ReportExitCodeAtExit() {
  const char* text = std::getenv(kExitReportEnv);
  if (text == nullptr) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  ::unsetenv(kExitReportEnv);  // the program's own children get their own pipe, or none
  if (end == text || *end != 0 || fd != kExitReportFd) return;
  struct stat st;
  if (::fstat(kExitReportFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  ::fcntl(kExitReportFd, F_SETFD, FD_CLOEXEC);
  g_report_fd = kExitReportFd;
  // on_exit hands the handler the value given to exit(), all of its bits.
  ::on_exit(WriteExitCode, nullptr);
}

std::uint32_t ReportedExitCode(int read_fd, int status) {
  const auto fallback = static_cast<std::uint32_t>(status & 0xFF);
  if (read_fd < 0) return fallback;
  unsigned char bytes[4];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(read_fd, bytes + got, sizeof bytes - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // nothing (more) there: the descriptor does not block
    }
  }
  if (got != sizeof bytes) return fallback;
  const std::uint32_t code = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                             static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  // A report that disagrees with the status did not come from the exit that ended the child.
  return (code & 0xFF) == fallback ? code : fallback;
}

}  // namespace platform

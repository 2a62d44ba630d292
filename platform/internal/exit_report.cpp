#include "platform/internal/exit_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/internal/proc_stat.h"

namespace platform {
namespace {

constexpr std::size_t kRecordSize = kExitReportSize;
enum class Ending : std::uint32_t { kExited = 1, kTerminated = 2 };
// No process id is larger (the kernel's limit on 64-bit hosts).
constexpr std::uint32_t kMaxPid = 1u << 22;
// What one look at the pipe reads at most, so a writer that never stops
// holds neither the reader (the parent needs it to see that the child has
// ended) nor the pump's other pipes.
constexpr std::size_t kDrainLimit = 64 * 1024;

std::atomic<int> g_report_fd{-1};
pid_t g_owner = 0;  // the process that took the descriptor over; a forked copy is not it

using EndFunction = void (*)(int);
// What the program's _exit and quick_exit would have called: the C library's
// (or a sanitizer's in front of it). Found before main, never at the end,
// where a forked copy of a threaded program could not take the loader's lock.
const EndFunction g_next_exit = reinterpret_cast<EndFunction>(::dlsym(RTLD_NEXT, "_exit"));
const EndFunction g_next_quick_exit = reinterpret_cast<EndFunction>(::dlsym(RTLD_NEXT, "quick_exit"));

void PutWord(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetWord(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Whether 12 bytes can be a report: a process id and a known ending.
bool IsRecord(const unsigned char* r) {
  const std::uint32_t pid = GetWord(r);
  const std::uint32_t ending = GetWord(r + 8);
  return pid > 0 && pid <= kMaxPid &&
         (ending == static_cast<std::uint32_t>(Ending::kExited) ||
          ending == static_cast<std::uint32_t>(Ending::kTerminated));
}

bool WriteRecord(int fd, pid_t pid, std::uint32_t code, Ending ending) {
  unsigned char record[kRecordSize];
  PutWord(record, static_cast<std::uint32_t>(pid));
  PutWord(record + 4, code);
  PutWord(record + 8, static_cast<std::uint32_t>(ending));
  ssize_t n = 0;
  do {
    n = ::write(fd, record, sizeof record);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

// Reports this process's own end, once, and only from the process that was started.
void ReportOwnEnd(std::uint32_t code) {
  if (g_owner == 0 || ::getpid() != g_owner) return;
  const int fd = g_report_fd.exchange(-1);
  if (fd < 0) return;
  WriteRecord(fd, g_owner, code, Ending::kExited);
  ::close(fd);
}

void ReportAtExit(int code, void*) { ReportOwnEnd(static_cast<std::uint32_t>(code)); }

[[noreturn]] void EndWithoutHandlers(int status) {
  if (g_next_exit != nullptr) g_next_exit(status);
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

std::string ProcFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Whether the process's parent holds the pipe too, as the layer holds the read
// end of each child's exit-report pipe until it has the child's code. (The
// starting environment would say so as well, but a process that has only just
// been started may not show it yet.)
bool ParentHolds(pid_t pid, const struct stat& pipe) {
  const auto stat = ReadProcStat(pid);
  const pid_t parent = stat ? stat->parent : 0;
  if (parent <= 0) return false;
  std::error_code ec;  // the parent may end meanwhile: no throwing
  std::filesystem::directory_iterator it(ProcFolder(parent) + "/fd", ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == pipe.st_dev && st.st_ino == pipe.st_ino) return true;
  }
  return false;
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
  g_owner = ::getpid();
  g_report_fd = kExitReportFd;
  // on_exit hands the handler the value given to exit(), all of its bits.
  ::on_exit(ReportAtExit, nullptr);
}

void EndProcessNow(std::uint32_t code) {
  ReportOwnEnd(code);
  EndWithoutHandlers(static_cast<int>(code));
}

bool ReportTermination(pid_t pid, std::uint32_t code) {
  // The pipe itself, opened anew through the process's descriptor; never waits.
  const std::string path = ProcFolder(pid) + "/fd/" + std::to_string(kExitReportFd);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || !ParentHolds(pid, st)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteRecord(fd, pid, code, Ending::kTerminated);
  ::close(fd);
  return written;
}

void ExitReportReader::Adopt(int read_fd, pid_t child) {
  std::lock_guard<std::mutex> lock(mutex_);
  Close();
  fd_ = read_fd;
  child_ = child;
  tail_size_ = 0;
  found_ = {};
}

int ExitReportReader::fd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_;
}

void ExitReportReader::Drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  Read(kDrainLimit);
}

ExitReports ExitReportReader::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  int queued = 0;
  if (fd_ >= 0 && ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) Read(static_cast<std::size_t>(queued));
  Close();
  return found_;
}

void ExitReportReader::Read(std::size_t limit) {
  unsigned char bytes[sizeof tail_ + 4096];
  while (fd_ >= 0 && limit > 0) {
    std::memcpy(bytes, tail_, tail_size_);
    const ssize_t n = ::read(fd_, bytes + tail_size_, std::min(limit, sizeof bytes - tail_size_));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) Close();  // every writer is gone: nothing more can come
    if (n <= 0) break;    // or nothing there now
    limit -= static_cast<std::size_t>(n);
    const std::size_t held = tail_size_ + static_cast<std::size_t>(n);
    std::size_t at = 0;
    while (held - at >= kRecordSize) {
      const unsigned char* r = bytes + at;
      // Only the child's own report is taken whole. Anything else, stray
      // bytes or the reports of other processes (whole writes, which the
      // child's cannot overlap), is passed over a byte at a time: bytes that
      // merely look like a report may end inside the child's.
      if (!IsRecord(r) || GetWord(r) != static_cast<std::uint32_t>(child_)) {
        ++at;
        continue;
      }
      const std::uint32_t code = GetWord(r + 4);
      if (GetWord(r + 8) == static_cast<std::uint32_t>(Ending::kExited))
        found_.exited = code;
      else
        found_.terminated = code;
      at += kRecordSize;
    }
    tail_size_ = held - at;
    std::memcpy(tail_, bytes + at, tail_size_);
  }
}

void ExitReportReader::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The pump's wait holds the pipe open until it wakes; then it lets go.
  WakeExitReportPump();
}

}  // namespace platform

// The host's ways to end at once. A program of the machine binds its calls
// (and its libraries') to these before the C library's, so they report the
// whole code first. exit() reaches the library's own _exit directly, after
// its handlers have reported.
extern "C" void _exit(int status) {
  platform::ReportOwnEnd(static_cast<std::uint32_t>(status));
  platform::EndWithoutHandlers(status);
}

extern "C" void _Exit(int status) noexcept {
  platform::ReportOwnEnd(static_cast<std::uint32_t>(status));
  platform::EndWithoutHandlers(status);
}

extern "C" void quick_exit(int status) noexcept {
  platform::ReportOwnEnd(static_cast<std::uint32_t>(status));
  if (platform::g_next_quick_exit != nullptr) platform::g_next_quick_exit(status);  // runs at_quick_exit handlers
  platform::EndWithoutHandlers(status);
}

// A Windows exit code has 32 bits; a host exit status keeps only the low 8.
// So the layer starts each program with the write end of a pipe as descriptor
// kExitReportFd (named in the environment), and a program of the machine
// writes its whole code there, with its process id, on every way out: exit()
// and main's return (an exit handler), the host's _exit, _Exit and
// quick_exit (the layer defines them in the program, which calls and binds
// them before the C library's; they report, then end as the library would),
// ExitProcess and TerminateProcess. A process that TerminateProcess ends gets
// the terminator's code written into its pipe before it is killed. The parent
// takes only the child's own report: a program that a host script runs
// inherits the script's pipe, and a forked copy of a program has its
// descriptor, but neither is the process the parent started. Those reports can
// be thousands, more than a pipe holds, so a thread of the layer in the
// parent reads every child's pipe as bytes come, whether the parent waits on
// the child, asks after it or only holds its handle: no writer ever waits on
// a full pipe, and once the child is collected the pipe closes, so a late
// writer's write fails. A program that is not on the layer writes
// nothing and its 8-bit status stands.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

constexpr int kExitReportFd = 3;
constexpr const char* kExitReportEnv = "KELVARS_EXIT_REPORT_FD";
// One report: the writer's process id, the code and how the process ended
// (1 exited, 2 terminated), each 32 bits little-endian. Smaller than
// PIPE_BUF, so every write is whole even when several processes write into
// one pipe.
constexpr std::size_t kExitReportSize = 12;

// In a started program (from InitProcess): takes the descriptor over, keeps it
// from the program's own children and reports the code passed to exit() (also
// main's return value) when the process ends.
void ReportExitCodeAtExit();

// Reports `code` and ends this process at once, without exit handlers
// (TerminateProcess on itself).
[[noreturn]] void EndProcessNow(std::uint32_t code);

// Before TerminateProcess kills another process: writes `code` as its
// termination into its exit-report pipe, when it has one (descriptor
// kExitReportFd is a pipe its parent holds too). False when it has none or
// it cannot be reached.
bool ReportTermination(pid_t pid, std::uint32_t code);

// The codes a child reported, each the last of its kind.
struct ExitReports {
  std::optional<std::uint32_t> exited;      // the child's own exit
  std::optional<std::uint32_t> terminated;  // TerminateProcess's code
};

// In the parent: the read end of a child's exit-report pipe (which does not
// block), owned and closed by the reader. The child's report is looked for at
// every byte; anything else (a script may write anything there, and other
// processes' reports) is passed over a byte at a time, so no bytes before the
// child's report can hide it. Safe to use from several threads.
class ExitReportReader {
 public:
  ExitReportReader() = default;
  ~ExitReportReader() { Close(); }  // no lock: nobody else holds it any more
  ExitReportReader(const ExitReportReader&) = delete;
  ExitReportReader& operator=(const ExitReportReader&) = delete;

  // Takes over the read end of the pipe that `child` was started with.
  void Adopt(int read_fd, pid_t child);
  // What to poll for further reports; -1 once the pipe is closed.
  int fd() const;
  // Reads what the pipe holds now, keeping the child's reports.
  void Drain();
  // Once the child has been collected: reads what it left (it wrote its
  // report before it ended, so that is in the pipe now) and closes the pipe,
  // so programs that outlive the child get a failed write, never a full pipe.
  ExitReports Finish();

 private:
  void Read(std::size_t limit);
  void Close();

  mutable std::mutex mutex_;
  int fd_ = -1;
  pid_t child_ = 0;
  unsigned char tail_[kExitReportSize - 1] = {};  // the start of a report cut by a read, or stray bytes
  std::size_t tail_size_ = 0;
  ExitReports found_;
};

// Reads the reader's pipe on a thread of the layer whenever bytes arrive,
// for as long as the reader lives and its pipe is open, so the pipe never
// fills, whatever the parent does meanwhile.
void KeepDrained(const std::shared_ptr<ExitReportReader>& reader);
// A reader closed its pipe: the pump, whose wait holds every pipe it watches
// open, lets go of it now. (Does nothing before the first KeepDrained.)
void WakeExitReportPump();

}  // namespace platform

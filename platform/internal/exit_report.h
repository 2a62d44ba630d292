// A Windows exit code has 32 bits; a host exit status keeps only the low 8.
// So the layer starts each program with the write end of a pipe as descriptor
// kExitReportFd (named in the environment), and a program of the machine
// writes its whole code there, with its process id, on every way out: exit()
// and main's return (an exit handler), the host's _exit, _Exit and
// quick_exit (the layer defines them in the program, which calls and binds
// them before the C library's; they report, then end as the library would),
// ExitProcess and TerminateProcess. A process that TerminateProcess ends gets
// the terminator's code written into its pipe before it is killed. The parent
// reads the reports once the child has ended and takes only the child's own:
// a program that a host script runs inherits the script's pipe, and a forked
// copy of a program has its descriptor, but neither is the process the parent
// started. A program that is not on the layer writes nothing and its 8-bit
// status stands.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform {

constexpr int kExitReportFd = 3;
constexpr const char* kExitReportEnv = "KELVARS_EXIT_REPORT_FD";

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

// In the parent, once `child` has ended: the codes it reported on `read_fd`
// (which does not block), each the last of its kind.
struct ExitReports {
  std::optional<std::uint32_t> exited;      // the child's own exit
  std::optional<std::uint32_t> terminated;  // TerminateProcess's code
};
ExitReports ReadExitReports(int read_fd, pid_t child);

}  // namespace platform

// A Windows exit code has 32 bits; a host exit status keeps only the low 8.
// So the layer starts each program with the write end of a pipe as descriptor
// kExitReportFd (named in the environment), and a program of the machine
// writes its whole code there on its way out, before its process ends. The
// parent reads it once the child has ended; a program that is not on the layer
// writes nothing and its 8-bit status stands.
#pragma once
#include <cstdint>

namespace platform {

constexpr int kExitReportFd = 3;
constexpr const char* kExitReportEnv = "KELVARS_EXIT_REPORT_FD";

// In a started program (from InitProcess): takes the descriptor over, keeps it
// from the program's own children and writes the code passed to exit() (also
// main's return value) when the process ends.
void ReportExitCodeAtExit();

// In the parent, for a child that ended through exit with `status` (0-255):
// the code it reported on `read_fd`, when it has the same low 8 bits, else the status.
std::uint32_t ReportedExitCode(int read_fd, int status);

}  // namespace platform

// What test peers print last ("peak_kb N") so that a test or benchmark can
// bound their memory from outside: the peak of the process's own resident
// memory (VmHWM), which a parent's rusage cannot give, since a spawned
// child's counts its parent's memory at the time of the spawn.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

// The peak in kB; -1 when the system does not say.
inline long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

inline void PrintPeakResident() { std::printf("peak_kb %ld\n", PeakResidentKb()); }

}  // namespace testing_support

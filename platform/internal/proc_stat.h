// What the host's process table (/proc/<pid>/stat) tells of a process.
#pragma once
#include <sys/types.h>

#include <optional>

namespace platform {

struct ProcStat {
  char state = 0;    // 'R', 'S', ...; 'Z' or 'X' once it has ended and waits to be collected
  pid_t parent = 0;
  long threads = 1;

  bool Ended() const { return state == 'Z' || state == 'X'; }
};

// Empty when the process is gone or its entry cannot be read.
std::optional<ProcStat> ReadProcStat(pid_t pid);

}  // namespace platform

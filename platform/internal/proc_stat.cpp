/*
 * Reads one process's /proc/<pid>/stat and takes its state letter, parent id and thread count,
 * counting fields from the end of the name.
 */
#include "platform/internal/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

std::optional<ProcStat> ReadProcStat(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // "<pid> (<name>) <state> <ppid> ... <num_threads> ...": the name may hold
  // blanks and parentheses, so the fields are counted from its last ')'.
  const std::size_t paren = text.rfind(')');
  // paren + 2 skips ") " to reach the state letter.
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  std::istringstream fields(text.substr(paren + 2));
  std::vector<std::string> f;
  std::string field;
  while (f.size() < 18 && fields >> field) f.push_back(field);
  // f[0] is the state (field 3), f[1] the parent (field 4) and f[17] the thread count (field 20);
  // a short line keeps the defaults.
  if (f.empty() || f[0].size() != 1) return std::nullopt;
  ProcStat s;
  s.state = f[0][0];
  if (f.size() > 1) s.parent = static_cast<pid_t>(std::strtol(f[1].c_str(), nullptr, 10));
  if (f.size() > 17) s.threads = std::strtol(f[17].c_str(), nullptr, 10);
  return s;
}

}  // namespace platform

#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine.h"

namespace platform {

void RecordCall(std::string_view line) {
  std::string text = std::to_string(::getpid()) + " " + std::string(line) + "\n";
  int fd = ::open(Machine::Current().CallsLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of a short line with O_APPEND: lines of several processes never mix.
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

std::vector<std::string> RecordedCalls(unsigned pid) {
  std::vector<std::string> out;
  std::ifstream in(Machine::Current().CallsLog());
  std::string line;
  const std::string prefix = std::to_string(pid) + " ";
  while (std::getline(in, line)) {
    if (pid == 0) {
      out.push_back(line);
    } else if (line.rfind(prefix, 0) == 0) {
      out.push_back(line.substr(prefix.size()));
    }
  }
  return out;
}

}  // namespace platform

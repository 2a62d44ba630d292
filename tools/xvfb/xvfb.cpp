/*
 * Starts an Xvfb server on a display number it chooses and stops it on destruction. The
 * constructor finds the program on PATH and forks it with -displayfd 3. It then reads the number
 * from a pipe for up to 30 seconds, setting error_ on any failure and name_ (":N") on success. The
 * destructor terminates and reaps the child once one was forked.
 */
#include "tools/xvfb/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace xvfb {

// Walks PATH one entry at a time, falling back to "/usr/bin:/bin" when PATH is unset. The <= bound
// lets the last entry after the final colon be tried. The first executable match wins, and an
// empty string means no match.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

Server::Server(int width, int height) {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    error_ = "Xvfb is not installed (tools/install-deps.sh installs it)";
    return;
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // For example, 1280 by 1024 gives "1280x1024x24", a 24-bit screen.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The parent's pid is taken before fork so the child can tell whether the parent died before the
  // death signal was armed.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server ends with the program that started it, also when that one
    // is killed (a test that ran out of time).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent is already gone, the death signal will never fire, so the child exits instead
    // of leaving a server behind.
    if (::getppid() != parent) ::_exit(1);
    // -displayfd: the server picks a free display number and writes it there
    // once it takes connections.
    if (ready[1] == 3) ::fcntl(3, F_SETFD, 0);
    else ::dup2(ready[1], 3);
    // The server's stdout and stderr go to /dev/null, so its output never mixes with the caller's.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // The write end is already closed in the parent at this point, so only the read end remains to
  // close here.
  if (pid < 0) {
    ::close(ready[0]);
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;
  std::string number;
  // The pipe is polled in 100 ms steps until a newline arrives, the deadline passes, or the pipe
  // closes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    // End of file means the child closed the pipe, usually by exiting, before a full number came.
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start";
    return;
  }
  // "1\n" read from the pipe becomes ":1".
  name_ = ":" + number.substr(0, number.find('\n'));
}

// pid_ is set as soon as the fork succeeds, so even a server that never reported its number is
// signalled and reaped here.
Server::~Server() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace xvfb

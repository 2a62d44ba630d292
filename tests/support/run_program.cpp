/*
 * Starts programs as child processes with posix_spawn and collects their standard output and error
 * through pipes. Standard input is fed from the options. BackgroundProgram owns the child and the
 * read ends. WaitForOutput may read output early into early_out_, and Wait then takes that text
 * over, reads both pipes until they close or time runs out, reaps the child and marks it done.
 * RunProgram is a start followed by Wait, and the destructor kills and reaps a child that nobody
 * waited for.
 */
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// Starts from this process's environment, removes unset_env, then applies env, so a key named in
// both ends up set. Entries without "=" are skipped, and the result comes out sorted by key
// because it is built from a map.
std::vector<std::string> BuildEnv(const ProgramOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& k : options.unset_env) env.erase(k);
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Reads until end of file or until an error other than EINTR.
void Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace

std::filesystem::path BinPath(const std::string& name) { return std::filesystem::path(KELVARS_BIN_DIR) / name; }

BackgroundProgram::BackgroundProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                     const ProgramOptions& options) {
  int out[2], err[2], in[2];
  // On a pipe failure the object keeps pid -1 and no descriptors, so Wait returns the default
  // result with exit code -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets the pipe ends as descriptors 0, 1 and 2. Copies made by dup2 do not carry
  // O_CLOEXEC, while the original pipe descriptors close on exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_s's strings, which must stay alive until posix_spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = BuildEnv(options);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  // All input is written before any output is read. Closing the write end right after gives the
  // child end of file on its standard input.
  if (!options.stdin_text.empty()) {
    if (::write(in[1], options.stdin_text.data(), options.stdin_text.size()) < 0) {
    }
  }
  ::close(in[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

BackgroundProgram::~BackgroundProgram() {
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(5000));
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void BackgroundProgram::Kill(int signal) {
  if (pid_ > 0 && !done_) ::kill(pid_, signal);
}

bool BackgroundProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  // The loop checks early_out_ first, so text already read by an earlier call makes it return true
  // at once.
  while (out_fd_ >= 0 && early_out_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_fd_, POLLIN, 0};
    // Each poll waits at most one second, so the deadline is checked again at least that often; a
    // poll timeout or interruption just loops.
    if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n > 0) {
      early_out_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return early_out_.find(text) != std::string::npos;
}

ProgramResult BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
  ProgramResult r;
  // The text WaitForOutput read comes first in out. It is moved, so a second Wait on a finished
  // program returns no earlier output.
  r.out = std::move(early_out_);
  if (pid_ <= 0 || done_) return r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On timeout the child is killed, and the waitpid below reaps it, so the result then has
    // signal 9 and exit code -1.
    if (left.count() <= 0) {
      r.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or error retires that pipe; poll ignores
      // entries set to -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Collects whatever is still in the pipes after the child has ended, such as output written
  // before a timeout kill.
  Drain(out_fd_, r.out);
  Drain(err_fd_, r.err);
  done_ = true;
  // exit_code stays -1 after a death by signal, and signal stays 0 after a normal exit.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ProgramResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
  BackgroundProgram p(exe, args, options);
  return p.Wait(options.timeout);
}

// The number after the first "peak_kb " is parsed: "peak_kb 51200\n" gives 51200, and the check
// fails when that exceeds max_peak_kb. A missing marker fails the test without the memory check.
ProgramResult AwaitPeerWithinMemory(BackgroundProgram& peer, std::chrono::milliseconds patience, long max_peak_kb) {
  ProgramResult r = peer.Wait(patience);
  EXPECT_FALSE(r.timed_out) << "still busy after "
                            << std::chrono::duration_cast<std::chrono::seconds>(patience).count() << " s";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::size_t peak = r.out.find("peak_kb ");
  EXPECT_NE(peak, std::string::npos) << r.out;
  if (peak != std::string::npos) {
    EXPECT_LE(std::stol(r.out.substr(peak + 8)), max_peak_kb) << "kB at the peak";
  }
  return r;
}

}  // namespace testing_support

// Runs a program as a real process and collects what it did.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exit_code = -1;      // -1 when killed by a signal or timed out
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// How long a program may run before a test calls it hung: minutes, since a
// sanitizer build on a busy machine runs a whole installation many times slower.
inline constexpr std::chrono::milliseconds kProgramPatience = std::chrono::minutes(5);

struct ProgramOptions {
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::vector<std::string> unset_env;
  std::chrono::milliseconds timeout = kProgramPatience;
  std::string stdin_text;
};

ProgramResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});

// A program started in the background; Wait() collects it.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                    const ProgramOptions& options = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  int pid() const { return pid_; }
  void Kill(int signal);
  // Reads the program's standard output until it holds `text` (true), the
  // program closes it or the time is up (false). What was read stays part of
  // Wait()'s result.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  const std::string& Output() const { return early_out_; }  // what WaitForOutput read so far
  ProgramResult Wait(std::chrono::milliseconds timeout = kProgramPatience);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool done_ = false;
  std::string early_out_;  // read by WaitForOutput
};

// Waits up to `patience` for a test peer that prints its peak memory last
// (tools/peak_memory) to end by itself with code 0, and checks that peak
// against `max_peak_kb`; a failed check fails the test. The peer's result.
ProgramResult AwaitPeerWithinMemory(BackgroundProgram& peer, std::chrono::milliseconds patience, long max_peak_kb);

// The installer and other programs of the build.
std::filesystem::path BinPath(const std::string& name);

// The system's Python for the test peers written in it: called by its path,
// since a `python3` found on PATH may be a version manager's shell shim that
// costs more CPU per start than the peer itself.
inline constexpr const char* kPython = "/usr/bin/python3";

}  // namespace testing_support

// What a thread's window loop sleeps on, so that it wakes at once for work and
// stays idle otherwise: tasks posted from other threads, lines appended to the
// command files of its windows, and a display connection's input.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace dui::detail {

class LoopSignals {
 public:
  LoopSignals();
  ~LoopSignals();
  LoopSignals(const LoopSignals&) = delete;
  LoopSignals& operator=(const LoopSignals&) = delete;

  // Ends the current or next Wait; from any thread.
  void Wake();
  // Appends to this file end the waits from now on (the loop's thread).
  void WatchCommands(const std::filesystem::path& command_file);
  // False when new command lines are only seen by looking again: the loop
  // must then not sleep long.
  bool WatchesCommands() const { return watch_fd_ >= 0; }
  // Sleeps until Wake, a watched file grows, `input_fd` (when >= 0) can be
  // read, or the deadline.
  void Wait(std::chrono::steady_clock::time_point deadline, int input_fd);

 private:
  // True when the pending change notes name a watched file.
  bool DrainWatch();

  int wake_fd_ = -1;
  int watch_fd_ = -1;
  std::map<int, std::set<std::string>> watched_;  // watch descriptor -> file names in that folder
  std::map<std::filesystem::path, int> folders_;
};

}  // namespace dui::detail

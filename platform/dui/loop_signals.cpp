/*
 * Lets a window loop sleep in one poll on three descriptors: an eventfd that Wake bumps from any
 * thread, an inotify descriptor on the folders of command files, and the caller's input.
 * WatchCommands keeps one watch per folder in folders_, and in watched_ the file names wanted
 * under each watch descriptor. DrainWatch then drops notes about other files in the same folder.
 * Both descriptors are non-blocking, so draining ends when nothing is left. A descriptor that
 * failed to open stays -1, which poll skips.
 */
#include "platform/dui/loop_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dui::detail {

LoopSignals::LoopSignals() {
  // The counter starts at 0, each Wake adds 1, and one read in Wait clears it.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watch_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

LoopSignals::~LoopSignals() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

void LoopSignals::Wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: a wake-up is pending anyway.
  }
}

void LoopSignals::WatchCommands(const std::filesystem::path& command_file) {
  if (watch_fd_ < 0) return;
  // The folder is watched, not the file, so a file created or renamed into place after this call
  // still reports.
  const std::filesystem::path folder = command_file.parent_path();
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    const int wd = ::inotify_add_watch(watch_fd_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    if (wd < 0) {
      // Without the watch every command file is looked at on each short pass.
      ::close(watch_fd_);
      watch_fd_ = -1;
      return;
    }
    it = folders_.emplace(folder, wd).first;
  }
  // A second file in a known folder reuses its watch; the same file twice changes nothing.
  watched_[it->second].insert(command_file.filename().string());
}

bool LoopSignals::DrainWatch() {
  bool ours = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(watch_fd_, buf, sizeof buf);
    // An empty non-blocking read returns -1, which ends the drain.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Each record is the header plus `len` bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) ours = true;  // some notes were lost: look anyway
      // Notes with no name concern the folder itself.
      if (e->len == 0) continue;
      const auto files = watched_.find(e->wd);
      if (files != watched_.end() && files->second.count(e->name) != 0) ours = true;
    }
  }
  return ours;
}

void LoopSignals::Wait(std::chrono::steady_clock::time_point deadline, int input_fd) {
  for (;;) {
    // Rounding up makes 0.4 ms left wait 1 ms, not 0, so the loop does not spin before the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {watch_fd_, POLLIN, 0}, {input_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // A timeout ahead of the deadline comes from the 60 s cap, so the wait goes on.
      if (std::chrono::steady_clock::now() >= deadline || ready < 0) return;
      continue;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      // The read resets the counter, so the next Wait sleeps again.
      if (::read(wake_fd_, &count, sizeof count) < 0) {
      }
      return;
    }
    if (fds[2].revents != 0) return;
    if (fds[1].revents != 0 && DrainWatch()) return;
  }
}

}  // namespace dui::detail

// One thread per process reads every child's exit-report pipe as bytes come,
// so a parent never leaves its child's programs blocked on a full pipe, also
// while it holds the child's handle without waiting on it (it may wait for an
// event the child sets once its own programs have run).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/internal/exit_report.h"

namespace platform {
namespace {

class ExitReportPump {
 public:
  static ExitReportPump& Get() {
    static auto* pump = new ExitReportPump;  // never destroyed: its thread runs to the process's end
    running_.store(pump, std::memory_order_release);
    return *pump;
  }
  static ExitReportPump* Running() { return running_.load(std::memory_order_acquire); }

  void Wake() {
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void Add(const std::shared_ptr<ExitReportReader>& reader) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_.push_back(reader);
    }
    Wake();
  }

 private:
  ExitReportPump() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { std::thread([this] { Run(); }).detach(); }

  [[noreturn]] void Run() {
    std::vector<std::weak_ptr<ExitReportReader>> polled;
    std::vector<pollfd> fds;
    for (;;) {
      // Only weak references across the wait. The wait itself holds each
      // pipe open (a closed descriptor's number may be taken at once by an
      // idle one), so a reader that closes its pipe wakes it
      // (WakeExitReportPump), and the next pass leaves the pipe out.
      polled.clear();
      fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
      {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(readers_, [&](const std::weak_ptr<ExitReportReader>& w) {
          const auto reader = w.lock();
          const int fd = reader ? reader->fd() : -1;
          if (fd < 0) return true;  // gone, or its pipe is closed: nothing more can come
          polled.push_back(w);
          fds.push_back(pollfd{fd, POLLIN, 0});
          return false;
        });
      }
      // Without a wake-up descriptor (none was left), new readers wait for the next look.
      if (::poll(fds.data(), fds.size(), wake_fd_ >= 0 ? -1 : 10) < 0) continue;  // EINTR
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (const auto reader = polled[i - 1].lock()) reader->Drain();  // a closed pipe reads nothing
      }
    }
  }

  static inline std::atomic<ExitReportPump*> running_{nullptr};
  const int wake_fd_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<ExitReportReader>> readers_;
};

}  // namespace

void KeepDrained(const std::shared_ptr<ExitReportReader>& reader) { ExitReportPump::Get().Add(reader); }

void WakeExitReportPump() {
  if (ExitReportPump* pump = ExitReportPump::Running()) pump->Wake();
}

}  // namespace platform

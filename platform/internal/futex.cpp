/*
 * Wraps the Linux futex call to wait and wake on a 32-bit word, and provides a millisecond
 * monotonic clock so callers can recompute the remaining timeout after each early return.
 */
#include "platform/internal/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/win/types.h"

namespace platform {

void FutexWait(std::atomic<std::int32_t>* word, std::int32_t expected, std::uint32_t timeout_ms) {
  static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);
  // Splits the relative timeout into seconds and nanoseconds; for example, 2500 ms becomes 2 s and
  // 500000000 ns.
  timespec ts{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  // Not FUTEX_PRIVATE: the word may be shared with other processes.
  ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT, expected,
            timeout_ms == win::INFINITE ? nullptr : &ts, nullptr, 0);
}

void FutexWake(std::atomic<std::int32_t>* word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

std::uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The clock is monotonic, so a change to the wall clock does not move a deadline.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform

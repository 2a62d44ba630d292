// Waiting on a 32-bit word that several processes map (Linux futexes on shared
// memory): the primitive under the machine's semaphores.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps while `*word` equals `expected`, at most `timeout_ms` (INFINITE: no
// limit). Returns early on a wake-up, a change of the word or a signal.
void FutexWait(std::atomic<std::int32_t>* word, std::int32_t expected, std::uint32_t timeout_ms);
void FutexWake(std::atomic<std::int32_t>* word, int count);

// Milliseconds of a monotonic clock, for deadlines across wake-ups.
std::uint64_t MonotonicMs();

}  // namespace platform

/*
 * Implements the tiered back-off and a lock taken by swapping 1 into the word until the swap
 * returns 0.
 */
#include "ipc/spin_lock.h"

#include <chrono>
#include <thread>

namespace ipc {
namespace {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void backoff(unsigned& k) {
  if (k < 4) {
  } else if (k < 16) {
    cpu_pause();
  } else if (k < 32) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    // From the 32nd try on, k is no longer incremented, so every later try sleeps 1 ms.
    return;
  }
  ++k;
}

void spin_lock(std::uint32_t& word) {
  std::atomic_ref<std::uint32_t> w(word);
  // The acquire on the winning exchange pairs with the release store in spin_unlock, so the new
  // holder sees every write the last holder made.
  for (unsigned k = 0; w.exchange(1, std::memory_order_acquire) != 0;) backoff(k);
}

}  // namespace ipc

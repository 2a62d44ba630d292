// The adaptive spin lock on a u32 word in shared or process memory (0 free,
// 1 held) and the back-off that every compare-exchange loop on shared words
// uses: tries 0-3 at once, 4-15 after a processor pause, 16-31 after yielding
// the thread, then 1 ms sleeps.
#pragma once
#include <atomic>
#include <cstdint>

namespace ipc {

// One step of the back-off; `k` counts the tries (it stops growing at 32).
void backoff(unsigned& k);

void spin_lock(std::uint32_t& word);
inline void spin_unlock(std::uint32_t& word) { std::atomic_ref<std::uint32_t>(word).store(0, std::memory_order_release); }

class spin_guard {
 public:
  explicit spin_guard(std::uint32_t& word) : word_(word) { spin_lock(word_); }
  ~spin_guard() { spin_unlock(word_); }
  spin_guard(const spin_guard&) = delete;
  spin_guard& operator=(const spin_guard&) = delete;

 private:
  std::uint32_t& word_;
};

}  // namespace ipc

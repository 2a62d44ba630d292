// ThreadSanitizer keys synchronisation by address, and every handle maps a
// queue at an address of its own. A commit written through one mapping and
// read through another is real synchronisation that it cannot see; these
// calls tell it, per ring slot, in ThreadSanitizer builds only (a no-op
// otherwise).
#pragma once
#include <cstdint>

#include "ipc/layout.h"

#if defined(__SANITIZE_THREAD__)
#define KELVARS_IPC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVARS_IPC_TSAN 1
#endif
#endif

#if defined(KELVARS_IPC_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ipc {

#if defined(KELVARS_IPC_TSAN)
inline char* tsan_slot_key(std::uint32_t position) {
  static char keys[kRingSlots];
  return &keys[position % kRingSlots];
}
// Before the commit of `position` is stored.
inline void tsan_before_commit(std::uint32_t position) { __tsan_release(tsan_slot_key(position)); }
// After a reader saw the commit of `position`.
inline void tsan_after_commit_seen(std::uint32_t position) { __tsan_acquire(tsan_slot_key(position)); }
#else
inline void tsan_before_commit(std::uint32_t) {}
inline void tsan_after_commit_seen(std::uint32_t) {}
#endif

}  // namespace ipc

// Semaphores: a count in the object's shared file (or in private memory for an
// unnamed one); waiters sleep on the count word itself.
#include <atomic>
#include <climits>
#include <new>

#include "platform/internal/errors.h"
#include "platform/internal/futex.h"
#include "platform/internal/handles.h"
#include "platform/internal/named_objects.h"
#include "platform/internal/object_access.h"
#include "platform/win/error.h"
#include "platform/win/sync.h"

namespace win {
namespace {

// Lives at the start of a named object's body or in SemaphoreObject::local; count is the number of
// takes left and also the futex word that waiters sleep on.
struct SemaphoreState {
  std::atomic<std::int32_t> count;
  std::int32_t maximum;
  std::atomic<std::int32_t> sleepers;  // threads that may sleep on `count`; a dead one only costs a wake call
};

struct SemaphoreInit {
  LONG initial;
  LONG maximum;
};

// Builds the state in place; the size argument goes unused.
void InitSemaphoreState(void* body, std::size_t, const void* arg) {
  const auto* init = static_cast<const SemaphoreInit*>(arg);
  auto* s = new (body) SemaphoreState;
  s->count.store(init->initial);
  s->maximum = init->maximum;
  s->sleepers.store(0);
}

// In each shown path exactly one of hold and local backs state: a named semaphore points into the
// body that hold keeps alive, an unnamed one into its own buffer.
class SemaphoreObject : public platform::KernelObject {
 public:
  std::shared_ptr<platform::NamedHold> hold;  // named: the shared file
  alignas(SemaphoreState) unsigned char local[sizeof(SemaphoreState)];  // unnamed
  SemaphoreState* state = nullptr;

  // Decrements only a positive count; a failed compare-exchange reloads c, so the loop retries
  // until it wins or sees 0.
  bool TryTake() {
    std::int32_t c = state->count.load();
    while (c > 0)
      if (state->count.compare_exchange_weak(c, c - 1)) return true;
    return false;
  }

  DWORD Wait(DWORD timeout_ms) override {
    if (TryTake()) return WAIT_OBJECT_0;
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    // With timeout 250 at MonotonicMs 1000 the deadline is 1250, and after a wake at 1100 the next
    // sleep gets left = 150; INFINITE uses no deadline.
    const std::uint64_t deadline = timeout_ms == INFINITE ? 0 : platform::MonotonicMs() + timeout_ms;
    for (;;) {
      DWORD left = INFINITE;
      if (timeout_ms != INFINITE) {
        const std::uint64_t now = platform::MonotonicMs();
        // One last try at the deadline, so a post that landed during the final sleep is not
        // reported as a timeout.
        if (now >= deadline) return TryTake() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        left = static_cast<DWORD>(deadline - now);
      }
      // Counting in before sleeping lets Post skip the wake when nobody waits; since FutexWait
      // returns at once on a nonzero count, a post between these steps is not missed.
      state->sleepers.fetch_add(1);
      platform::FutexWait(&state->count, 0, left);  // returns at once when the count is no longer 0
      state->sleepers.fetch_sub(1);
      if (TryTake()) return WAIT_OBJECT_0;
    }
  }

  DWORD Post(LONG n, LONG* previous) {
    std::int32_t c = state->count.load();
    do {
      // Written as maximum - n, with both positive, so the test cannot overflow: with maximum 5
      // and count 3, n = 2 gives count 5 and previous 3, while n = 3 fails.
      if (c > state->maximum - n) return ERROR_TOO_MANY_POSTS;
    } while (!state->count.compare_exchange_weak(c, c + n));
    if (previous != nullptr) *previous = c;
    // Wakes at most n sleepers, one per unit posted, and each still has to win TryTake.
    if (state->sleepers.load() > 0) platform::FutexWake(&state->count, n);
    return ERROR_SUCCESS;
  }

  DWORD Signal() override { return Post(1, nullptr); }
};

HANDLE Publish(const std::shared_ptr<SemaphoreObject>& obj, DWORD last_error) {
  HANDLE h = platform::AddHandle(obj);
  SetLastError(last_error);
  return h;
}

}  // namespace

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* sa, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SemaphoreInit init{initial_count, maximum_count};
  auto obj = std::make_shared<SemaphoreObject>();
  // An empty name makes an unnamed semaphore, the same as a null one.
  if (name == nullptr || *name == 0) {
    InitSemaphoreState(obj->local, sizeof(SemaphoreState), &init);
    obj->state = reinterpret_cast<SemaphoreState*>(obj->local);
    return Publish(obj, ERROR_SUCCESS);
  }
  auto r = platform::CreateOrOpenNamed(name, platform::NamedType::kSemaphore, sizeof(SemaphoreState),
                                       InitSemaphoreState, &init, platform::ObjectFileMode(sa));
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  obj->hold = r.hold;
  obj->state = static_cast<SemaphoreState*>(r.hold->Body());
  // ERROR_ALREADY_EXISTS marks a successful open of an existing semaphore; Publish sets it after
  // AddHandle.
  return Publish(obj, r.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

HANDLE OpenSemaphoreW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = platform::OpenNamed(name, platform::NamedType::kSemaphore);
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  auto obj = std::make_shared<SemaphoreObject>();
  obj->hold = r.hold;
  obj->state = static_cast<SemaphoreState*>(r.hold->Body());
  return Publish(obj, ERROR_SUCCESS);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  auto obj = platform::HandleAs<SemaphoreObject>(semaphore);
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  if (release_count <= 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  const DWORD error = obj->Post(release_count, previous_count);
  return error == ERROR_SUCCESS ? TRUE : platform::Fail(error);
}

}  // namespace win

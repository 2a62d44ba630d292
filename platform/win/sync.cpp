/*
 * Windows mutexes on a process-shared, robust pthread mutex kept either in a named object's shared
 * file or in the object's private buffer, with the owner's kernel thread id and a recursion count
 * beside it so the owning thread can take it again. CreateMutexW and OpenMutexW set up the state
 * through CreateOrOpenNamed or OpenNamed, Finish may take the mutex and then publishes the handle,
 * and ReleaseMutex and SignalObjectAndWait reach the object again through the handle table. The A
 * variants convert the name through the ANSI code page first.
 */
#include "platform/win/sync.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/named_objects.h"
#include "platform/internal/object_access.h"
#include "platform/internal/utf.h"
#include "platform/win/error.h"
#include "platform/win/strings.h"

namespace win {
namespace {

// Shared state of a mutex, in its object file or in private memory.
struct MutexState {
  // Process-shared, so threads in every process that maps the body lock the same mutex.
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> owner;  // kernel thread id of the owner, 0 when free
  // Written only by the owning thread while it holds mutex.
  std::uint32_t count;               // recursion depth of the owner
};

void InitMutexState(void* body, std::size_t, const void*) {
  auto* s = new (body) MutexState;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // Robust: a lock whose owner died is handed over with EOWNERDEAD (abandoned).
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  s->owner = 0;
  s->count = 0;
}

class MutexObject : public platform::KernelObject {
 public:
  std::shared_ptr<platform::NamedHold> hold;  // named: the shared file
  alignas(MutexState) unsigned char local[sizeof(MutexState)];  // unnamed
  MutexState* state = nullptr;

  DWORD Wait(DWORD timeout_ms) override {
    const std::uint32_t me = platform::CurrentThreadKernelId();
    // Relaxed is enough here: only this thread stores its own id, so a match means it already
    // holds the lock, and a re-entry just deepens count.
    if (state->owner.load(std::memory_order_relaxed) == me) {
      ++state->count;
      return WAIT_OBJECT_0;
    }
    // A free or abandoned mutex is taken without blocking first.
    int rc = pthread_mutex_trylock(&state->mutex);
    if (rc != EBUSY) {
      // taken, or abandoned (EOWNERDEAD), or an error
    } else if (timeout_ms == INFINITE) {
      rc = pthread_mutex_lock(&state->mutex);
    } else if (timeout_ms == 0) {
      rc = ETIMEDOUT;
    } else {
      // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME deadline: at 10.9 s with 250 ms,
      // tv_nsec reaches 1.15e9 and carries over to 11.15 s.
      timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      ts.tv_sec += timeout_ms / 1000;
      ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
      if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
      }
      rc = pthread_mutex_timedlock(&state->mutex, &ts);
    }
    DWORD result = WAIT_OBJECT_0;
    if (rc == EOWNERDEAD) {
      // Marks the state consistent so later locks succeed normally; the caller now owns the mutex
      // but gets WAIT_ABANDONED.
      pthread_mutex_consistent(&state->mutex);
      result = WAIT_ABANDONED;
    } else if (rc == ETIMEDOUT) {
      return WAIT_TIMEOUT;
    } else if (rc != 0) {
      SetLastError(platform::WinErrorFromErrno(rc));
      return WAIT_FAILED;
    }
    // Set only once the lock is held; count restarts at 1 whatever a dead owner left behind.
    state->owner.store(me, std::memory_order_relaxed);
    state->count = 1;
    return result;
  }

  BOOL Release() {
    if (state->owner.load(std::memory_order_relaxed) != platform::CurrentThreadKernelId())
      return platform::Fail(ERROR_NOT_OWNER);
    // Each Wait by the owner needs one Release; owner is cleared before the unlock, so the id is
    // gone by the time another thread can take the lock.
    if (--state->count == 0) {
      state->owner.store(0, std::memory_order_relaxed);
      pthread_mutex_unlock(&state->mutex);
    }
    return TRUE;
  }

  // Turns Release's FALSE into the last error code, the form callers such as SignalObjectAndWait
  // expect.
  DWORD Signal() override { return Release() ? ERROR_SUCCESS : GetLastError(); }
};

std::u16string AnsiName(const char* name) {
  // The first call measures the name, counting its NUL; the buffer gets at least one unit and the
  // trailing NUL is dropped, so a failed measure yields an empty name.
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  std::u16string w(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
  if (!w.empty() && w.back() == 0) w.pop_back();
  return w;
}

HANDLE Finish(const std::shared_ptr<MutexObject>& obj, bool take, DWORD last_error) {
  // Taking the mutex before AddHandle means the handle is published already owned; the last error
  // is set after both steps.
  if (take) obj->Wait(INFINITE);
  HANDLE h = platform::AddHandle(obj);
  SetLastError(last_error);
  return h;
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, LPCWSTR name) {
  auto obj = std::make_shared<MutexObject>();
  // A null or empty name gives a private, unnamed mutex.
  if (name == nullptr || *name == 0) {
    InitMutexState(obj->local, sizeof(MutexState), nullptr);
    obj->state = reinterpret_cast<MutexState*>(obj->local);
    return Finish(obj, initial_owner != FALSE, ERROR_SUCCESS);
  }
  auto r = platform::CreateOrOpenNamed(name, platform::NamedType::kMutex, sizeof(MutexState), InitMutexState, nullptr,
                                       platform::ObjectFileMode(sa));
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  obj->hold = r.hold;
  obj->state = static_cast<MutexState*>(r.hold->Body());
  // An existing mutex is opened as it is; the initial-owner request applies to a new one only.
  return Finish(obj, r.created && initial_owner != FALSE, r.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, const char* name) {
  if (name == nullptr) return CreateMutexW(sa, initial_owner, nullptr);
  const std::u16string w = AnsiName(name);
  return CreateMutexW(sa, initial_owner, w.c_str());
}

HANDLE OpenMutexW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = platform::OpenNamed(name, platform::NamedType::kMutex);
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  auto obj = std::make_shared<MutexObject>();
  obj->hold = r.hold;
  obj->state = static_cast<MutexState*>(r.hold->Body());
  return Finish(obj, false, ERROR_SUCCESS);
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name) {
  if (name == nullptr) return OpenMutexW(access, inherit, nullptr);
  const std::u16string w = AnsiName(name);
  return OpenMutexW(access, inherit, w.c_str());
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto obj = platform::HandleAs<MutexObject>(mutex);
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  return obj->Release();
}

DWORD SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait_on, DWORD timeout_ms, BOOL /*alertable*/) {
  auto signal = platform::LookupHandle(to_signal);
  auto wait = platform::LookupHandle(to_wait_on);
  // Both handles are checked before anything is signalled, so a bad wait handle leaves to_signal
  // untouched.
  if (!signal || !wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (const DWORD error = signal->Signal(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return WAIT_FAILED;
  }
  return wait->Wait(timeout_ms);
}

}  // namespace win

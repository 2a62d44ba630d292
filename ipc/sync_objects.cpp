/*
 * Wraps named Win32 mutexes and semaphores, each created or opened with owner-only security
 * attributes, and builds a cross-process condition from a semaphore, a mutex and a shared 32-bit
 * counter of waiting threads. A waiter adds its own mutex and a process-local quit flag to a
 * condition. Every object must be opened before use, and each open first closes whatever the
 * object held. condition::wait requires the caller to hold the external mutex and holds it again
 * on return, while broadcast posts once per counted waiter.
 */
#include "ipc/sync_objects.h"

#include <cstdio>

#include "common/utils/text.h"
#include "ipc/security_attributes.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"

namespace ipc {
namespace {

unsigned long last_error() { return static_cast<unsigned long>(win::GetLastError()); }

void close_handle(win::HANDLE& h) {
  if (h != nullptr) win::CloseHandle(h);
  h = nullptr;
}

}  // namespace

bool mutex::open(const std::string& name) {
  // Reopening releases the previous handle, so an object never holds two.
  close();
  const std::u16string wide = utils::Utf8ToUtf16(name);
  // Creates the mutex, or opens the existing one of that name, without taking ownership.
  h_ = win::CreateMutexW(owner_only_security_attributes(), win::FALSE, wide.c_str());
  if (h_ == nullptr) {
    std::fprintf(stderr, "fail CreateMutex[%lu]: %s\n", last_error(), name.c_str());
    return false;
  }
  return true;
}

bool mutex::lock() {
  for (;;) {
    const win::DWORD r = win::WaitForSingleObject(h_, win::INFINITE);
    if (r == win::WAIT_OBJECT_0) return true;
    if (r == win::WAIT_ABANDONED) {
      // The owner died holding it: it is ours now; hand it back and wait again.
      std::fprintf(stdout, "fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.\n", last_error());
      if (!win::ReleaseMutex(h_)) {
        std::fprintf(stderr, "fail ReleaseMutex[%lu]\n", last_error());
        return false;
      }
      continue;
    }
    // With INFINITE a time-out is not expected; it still counts as a failure, and no line is
    // printed for it.
    if (r == win::WAIT_TIMEOUT) return false;
    std::fprintf(stderr, "fail WaitForSingleObject[%lu]: 0x%08X\n", last_error(), static_cast<unsigned>(r));
    return false;
  }
}

bool mutex::unlock() {
  if (!win::ReleaseMutex(h_)) {
    std::fprintf(stderr, "fail ReleaseMutex[%lu]\n", last_error());
    return false;
  }
  return true;
}

void mutex::close() { close_handle(h_); }

bool semaphore::open(const std::string& name) {
  close();
  const std::u16string wide = utils::Utf8ToUtf16(name);
  h_ = win::CreateSemaphoreW(owner_only_security_attributes(), 0, 0x7FFFFFFF, wide.c_str());
  if (h_ == nullptr) {
    std::fprintf(stderr, "fail CreateSemaphore[%lu]: %s\n", last_error(), name.c_str());
    return false;
  }
  return true;
}

bool semaphore::post(std::uint32_t count) {
  if (!win::ReleaseSemaphore(h_, static_cast<win::LONG>(count), nullptr)) {
    std::fprintf(stderr, "fail ReleaseSemaphore[%lu]\n", last_error());
    return false;
  }
  return true;
}

void semaphore::close() { close_handle(h_); }

bool condition::open(const std::string& name) {
  close();
  // The three parts get distinct prefixes; when one part fails, the parts already opened are
  // closed again, so valid() stays false.
  if (!sem_.open("_cond_sem_" + name)) return false;
  if (!lock_.open("_cond_lock_" + name)) {
    sem_.close();
    return false;
  }
  // One shared int32 holds the number of threads counted as waiting.
  if (!shm::get_mem(shm_, "_cond_shm_" + name, sizeof(std::int32_t))) {
    lock_.close();
    sem_.close();
    return false;
  }
  return true;
}

bool condition::wait(mutex& external, std::uint32_t milliseconds, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  if (!valid() || !lock_.lock()) return false;
  std::atomic_ref<std::int32_t> count(counter());
  const std::int32_t c = count.load();
  // A count below zero is treated as zero before this waiter is added, so the count restarts at 1.
  count.store(c < 0 ? 1 : c + 1);
  // The counter lock is dropped before waiting so broadcast can take it; since the count already
  // includes this thread, a broadcast made before the wait starts leaves its post in the
  // semaphore.
  lock_.unlock();
  const win::DWORD r = win::SignalObjectAndWait(external.native(), sem_.native(), milliseconds, win::FALSE);
  // External is locked again whatever the wait returned, so the caller always gets it back unless
  // this lock fails.
  const bool relocked = external.lock();
  // A thread that timed out or failed withdraws itself; if a broadcast already zeroed the count,
  // this drives it below zero, which the next wait corrects.
  if (r != win::WAIT_OBJECT_0 && lock_.lock()) {
    count.fetch_sub(1);
    lock_.unlock();
  }
  // A time-out is reported only when external is held again; a failed relock is a plain failure.
  if (timed_out != nullptr) *timed_out = r == win::WAIT_TIMEOUT && relocked;
  return r == win::WAIT_OBJECT_0 && relocked;
}

bool condition::broadcast() {
  if (!valid() || !lock_.lock()) return false;
  std::atomic_ref<std::int32_t> count(counter());
  const std::int32_t c = count.load();
  bool posted = false;
  // Posts exactly one unit per counted waiter and zeroes the count; with no waiter, nothing is
  // posted and broadcast returns false even when unlock succeeds.
  if (c >= 1) {
    posted = sem_.post(static_cast<std::uint32_t>(c));
    count.store(0);
  }
  return lock_.unlock() && posted;
}

void condition::close() {
  // Close acts only on a fully open condition; open already closes the parts it made when it
  // fails.
  if (valid()) {
    sem_.close();
    lock_.close();
    shm_.reset();
  }
}

std::int32_t condition::waiting_count() const {
  // An unopened condition reports zero waiters.
  return shm_.valid() ? std::atomic_ref<std::int32_t>(counter()).load() : 0;
}

bool waiter::open(const std::string& name) {
  // Clearing quit on each open keeps a reopened waiter from quitting at once.
  quit_.store(false);
  if (!cond_.open("_waiter_cond_" + name)) return false;
  if (!lock_.open("_waiter_lock_" + name)) {
    cond_.close();
    return false;
  }
  return true;
}

void waiter::close() {
  cond_.close();
  lock_.close();
}

bool waiter_broadcast(waiter& w) {
  // If the waiter's mutex cannot be taken, no broadcast is made.
  if (!w.lock().lock()) return false;
  w.lock().unlock();
  return w.cond().broadcast();
}

}  // namespace ipc

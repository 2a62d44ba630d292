// Named mutexes, semaphores, conditions and waiters shared by every process
// that opens the same name (mutex and semaphore names carry no prefix, so they
// live in the session's namespace). Failures print one line and return false.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ipc/shm.h"
#include "platform/win/types.h"

namespace ipc {

class mutex {
 public:
  mutex() = default;
  ~mutex() { close(); }
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  bool open(const std::string& name);
  // Waits without limit; an abandoned mutex is taken over (its line printed).
  bool lock();
  bool unlock();
  void close();
  bool valid() const { return h_ != nullptr; }
  win::HANDLE native() const { return h_; }

 private:
  win::HANDLE h_ = nullptr;
};

class semaphore {
 public:
  semaphore() = default;
  ~semaphore() { close(); }
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  bool open(const std::string& name);  // initial count 0, maximum 0x7FFFFFFF
  bool post(std::uint32_t count);
  void close();
  bool valid() const { return h_ != nullptr; }
  win::HANDLE native() const { return h_; }

 private:
  win::HANDLE h_ = nullptr;
};

// A condition variable shared between processes: a semaphore, a mutex and a
// shared word with the number of waiting threads.
class condition {
 public:
  condition() = default;
  ~condition() { close(); }
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;

  bool open(const std::string& name);
  // The caller holds `external`; it is released while waiting and held again
  // on return. True only when woken (not on time-out) and `external` is held;
  // `timed_out`, when given, tells a time-out (with `external` held) from a
  // failure.
  bool wait(mutex& external, std::uint32_t milliseconds, bool* timed_out = nullptr);
  // Wakes every thread waiting now; true when a post was made.
  bool broadcast();
  void close();
  bool valid() const { return sem_.valid() && lock_.valid() && shm_.valid(); }
  std::int32_t waiting_count() const;  // for tests

 private:
  std::int32_t& counter() const { return *static_cast<std::int32_t*>(shm_.get()); }

  semaphore sem_;
  mutex lock_;
  shm::handle shm_;
};

// A condition with its own mutex and a process-local quit flag.
class waiter {
 public:
  waiter() = default;
  ~waiter() { close(); }
  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  bool open(const std::string& name);
  void close();
  bool valid() const { return cond_.valid() && lock_.valid(); }

  condition& cond() { return cond_; }
  mutex& lock() { return lock_; }
  bool quit() const { return quit_.load(); }
  void set_quit(bool q) { quit_.store(q); }

 private:
  condition cond_;
  mutex lock_;
  std::atomic<bool> quit_{false};
};

// Locks and unlocks the waiter's mutex (so no waiter is between its check and
// its wait), then broadcasts its condition.
bool waiter_broadcast(waiter& w);

}  // namespace ipc

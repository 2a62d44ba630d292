// A fixed set of threads that run upload attempts first come, first served.
// Every pool thread keeps Winsock started for its whole life.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
 public:
  // The number of hardware threads the system reports, when that is 3 or
  // more; else 2 (also when the system cannot tell and reports 0).
  static std::uint32_t PoolSizeFor(unsigned reported_hardware_threads);
  // PoolSizeFor this machine, fixed at program start.
  static std::uint32_t PoolSize();

  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts that many threads (after stopping any running ones). Tasks posted
  // before run once it starts, in posting order.
  void Start(std::uint32_t thread_count);
  void Post(std::function<void()> task);
  // Stops and joins every thread; a running task finishes first, queued
  // tasks do not run.
  void Stop();

 private:
  // The next task, or nothing when the pool is stopping.
  bool TakeTask(std::function<void()>* task);
  void ThreadBody();

  std::vector<std::thread> pool_threads;
  bool pool_stopping = false;
  std::mutex pool_mutex;
  std::condition_variable pool_cv;
  std::deque<std::function<void()>> pool_queue;
  std::mutex control_mutex;
  std::atomic<bool> pool_started{false};
};

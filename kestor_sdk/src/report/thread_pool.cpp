/*
 * Runs posted tasks on a fixed set of threads that share one queue guarded by pool_mutex. Start
 * and Stop are serialized by control_mutex and toggle pool_started. Each thread loops taking tasks
 * until stopping is signalled.
 */
#include "kestor_sdk/src/report/thread_pool.h"

#include "platform/win/winsock.h"

namespace {

// Winsock stays started while the thread lives, also when it leaves by an exception.
class WinsockSession {
 public:
  WinsockSession() {
    win::WSADATA data{};
    if (win::WSAStartup(win::MAKEWORD(2, 1), &data) != 0) win::WSAGetLastError();  // not fatal
  }
  ~WinsockSession() { win::WSACleanup(); }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
};

const std::uint32_t kPoolSize = ThreadPool::PoolSizeFor(std::thread::hardware_concurrency());

}  // namespace

std::uint32_t ThreadPool::PoolSizeFor(unsigned reported_hardware_threads) {
  // Example: a report of 8 gives 8, and a report of 0, 1 or 2 gives 2.
  return reported_hardware_threads >= 3 ? reported_hardware_threads : 2;
}

std::uint32_t ThreadPool::PoolSize() { return kPoolSize; }

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Start(std::uint32_t thread_count) {
  Stop();
  std::lock_guard<std::mutex> control(control_mutex);
  // exchange skips the launch when another Start set the flag between the Stop above and this
  // lock.
  if (!pool_started.exchange(true)) {
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      // The flag is cleared before the threads run, because an earlier Stop left it set.
      pool_stopping = false;
    }
    for (std::uint32_t i = 0; i < thread_count; ++i) pool_threads.emplace_back([this] { ThreadBody(); });
  }
}

void ThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    pool_queue.push_back(std::move(task));
  }
  pool_cv.notify_one();
}

void ThreadPool::Stop() {
  {
    std::lock_guard<std::mutex> control(control_mutex);
    if (pool_started.exchange(false)) {
      std::lock_guard<std::mutex> lock(pool_mutex);
      pool_stopping = true;
      // notify_all wakes every waiting thread, so each one sees pool_stopping and returns.
      pool_cv.notify_all();
    }
  }
  // Threads are joined after control_mutex is released.
  for (auto& t : pool_threads)
    if (t.joinable()) t.join();
  pool_threads.clear();
}

bool ThreadPool::TakeTask(std::function<void()>* task) {
  std::unique_lock<std::mutex> lock(pool_mutex);
  while (pool_queue.empty()) {
    if (pool_stopping) return false;
    pool_cv.wait(lock);
  }
  if (pool_stopping) return false;  // the task stays queued
  *task = std::move(pool_queue.front());
  pool_queue.pop_front();
  return true;
}

void ThreadPool::ThreadBody() {
  WinsockSession winsock;
  while (true) {
    std::function<void()> task;
    if (TakeTask(&task)) {
      if (!pool_started.load()) break;  // dropped unrun
      task();
    }
    // Stop may clear pool_started while a task runs; this check ends the loop once that task has
    // finished.
    if (!pool_started.load()) break;
  }
}

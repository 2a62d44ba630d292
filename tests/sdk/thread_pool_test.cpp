// The upload pool: its size, order, stop and Winsock on every thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kestor_sdk/src/report/thread_pool.h"
#include "platform/win/winsock.h"
#include "tests/sdk/sdk_fixture.h"

namespace {

using namespace std::chrono_literals;

class ThreadPoolTest : public sdk_test::SdkTest {};

TEST(ThreadPoolSize, FollowsTheHardwareWithAFloorOfTwo) {
  for (const auto& [reported, size] : std::vector<std::pair<unsigned, std::uint32_t>>{
           {0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {64, 64}})
    EXPECT_EQ(ThreadPool::PoolSizeFor(reported), size) << reported;
}

TEST_F(ThreadPoolTest, TasksPostedBeforeTheStartRunInOrderWithWinsockStarted) {
  ThreadPool pool;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> sockets_made{0};
  for (int i = 0; i < 5; ++i) {
    pool.Post([&, i] {
      const win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
      if (s != win::INVALID_SOCKET) {
        ++sockets_made;
        win::closesocket(s);
      }
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  }
  pool.Stop();  // not started: returns at once
  pool.Start(1);
  ASSERT_TRUE(sdk_test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 5;
  }));
  pool.Stop();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sockets_made.load(), 5);
}

// Runs its action when it goes: at the end of its scope or, thread_local,
// when its thread leaves.
struct AtEnd {
  std::function<void()> action;
  ~AtEnd() {
    if (action) action();
  }
};

TEST_F(ThreadPoolTest, StopFinishesTheRunningTaskAndDropsTheQueued) {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, marked = false, idle_left = false, release = false, stopped = false;
  std::atomic<bool> first_done{false}, second_ran{false}, done_when_stopped{false};
  const auto set = [&](bool& flag) {
    std::lock_guard<std::mutex> lock(mutex);
    flag = true;
    cv.notify_all();
  };
  const auto wait_for = [&](const bool& flag, std::chrono::milliseconds at_most = testing_support::kPatience) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, at_most, [&] { return flag; });
  };
  ThreadPool pool;
  // However the case ends, the first task ends before the pool goes.
  const AtEnd release_at_end{[&] { set(release); }};
  pool.Start(2);
  pool.Post([&] {
    set(started);
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return release; });
    }
    first_done = true;
  });
  // The first task holds one thread, so this runs on the other, which then
  // idles. An idle thread leaves as soon as Stop has begun: that is the sign.
  pool.Post([&] {
    thread_local AtEnd leaving;
    leaving.action = [&] { set(idle_left); };
    set(marked);
  });
  ASSERT_TRUE(wait_for(started));
  ASSERT_TRUE(wait_for(marked));
  std::thread stopper([&] {
    pool.Stop();
    done_when_stopped = first_done.load();
    set(stopped);
  });
  EXPECT_TRUE(wait_for(idle_left));
  pool.Post([&] { second_ran = true; });  // queued behind the running task
  // A Stop that would not wait for the running task gets the time to return.
  EXPECT_FALSE(wait_for(stopped, 100ms));
  set(release);
  stopper.join();
  EXPECT_TRUE(done_when_stopped.load());  // Stop waited for the running task
  EXPECT_FALSE(second_ran.load());
}

}  // namespace

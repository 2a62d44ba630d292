// The upload pool: its size, order, stop and Winsock on every thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

TEST_F(ThreadPoolTest, StopFinishesTheRunningTaskAndDropsTheQueued) {
  ThreadPool pool;
  pool.Start(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, release = false;
  std::atomic<bool> first_done{false}, second_ran{false}, stop_returned{false};
  pool.Post([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    first_done = true;
  });
  pool.Post([&] { second_ran = true; });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return started; });
  }
  std::thread stopper([&] {
    pool.Stop();
    stop_returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stop_returned.load());  // it waits for the running task
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_TRUE(first_done.load());
  EXPECT_FALSE(second_ran.load());
}

}  // namespace

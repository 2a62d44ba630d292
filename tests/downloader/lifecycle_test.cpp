// Start, stop, refusal and destruction from several threads; each start ends
// in exactly one result.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/downloader/download_fixture.h"

namespace dltest {
namespace {

// The one target every test here downloads to; each later start in a test expects this path to
// take the bytes of the run that finishes.
constexpr const char* kLifeTarget = "C:\\dl\\life.7z";

// Waits until the server has seen a request matching `method`; the bound only
// catches a request that never comes.
void AwaitRequest(RangeServer& server, const std::string& method) {
  // Two minutes is far above any normal wait; it is there only so a request that never arrives
  // ends the loop with a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    // Requests() rereads the whole log on each pass, so a match with any earlier request of this
    // method also ends the wait.
    for (const auto& r : server.Requests())
      if (r.method == method) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ADD_FAILURE does not end the test, so the caller goes on to its own checks, which then fail on
  // their own.
  ADD_FAILURE() << "no " << method << " request arrived";
}

// Each refusal must come back both as the future's value and through the result function, and the
// check right after get() needs the function to have run before the future became ready.
TEST_F(DownloadTest, RefusalsArriveThroughResultFunctionAndHandle) {
  struct Refusal {
    std::string url, target;
    segdl::Result expected;
  };
  // An empty URL, a target that ends in a backslash and so names no file, and file names holding
  // '?' or '|'.
  const Refusal refusals[] = {
      {"", kLifeTarget, segdl::INVALID_URL},
      {"https://dl.example.com/a", "C:\\dl\\", segdl::INVALID_TARGET_FILE_PATH},
      {"https://dl.example.com/a", "C:\\dl\\a?.7z", segdl::INVALID_TARGET_FILE_PATH},
      {"https://dl.example.com/a", "C:\\dl\\a|b", segdl::INVALID_TARGET_FILE_PATH},
  };
  segdl::Downloader d;
  for (const auto& r : refusals) {
    // -1 means the result function has not run yet.
    std::atomic<int> got{-1};
    EXPECT_EQ(d.start(r.url, r.target, [&](segdl::Result x) { got = x; }, nullptr, nullptr).get(), r.expected);
    EXPECT_EQ(got.load(), r.expected);
  }
  // Blanks only pass the empty test and fail at the request.
  segdl::Options o = FastOptions();
  // The refusals above come before any set_options call.
  EXPECT_EQ(d.set_options(o), segdl::SUCCESSED);
  // Three blanks are not an empty URL, so start accepts them and the run fails only when it asks
  // for the file's information.
  EXPECT_EQ(d.start("   ", kLifeTarget, nullptr, nullptr, nullptr).get(), segdl::FETCH_FILE_INFO_FAILED);
}

TEST_F(DownloadTest, SecondStartIsRefusedWhileTheFirstRuns) {
  // 200000 bytes at 100000 a second is about two seconds of transfer.
  const std::string bytes = Pattern(200000);
  server_->Put("life.7z", bytes);
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(FastOptions()), segdl::SUCCESSED);
  std::atomic<int> first_results{0};
  // Two seconds of transfer: still running when the second start comes, however late.
  auto first = d.start(server_->Url("life.7z", "rate=100000"), kLifeTarget, [&](segdl::Result) { ++first_results; },
                       nullptr, nullptr);
  std::atomic<int> second{-1};
  // A second start is refused even with another target, and the refusal reaches both the future
  // and its own result function.
  EXPECT_EQ(d.start(server_->Url("life.7z"), "C:\\dl\\other.7z", [&](segdl::Result r) { second = r; }, nullptr,
                    nullptr)
                .get(),
            segdl::ALREADY_DOWNLOADING);
  EXPECT_EQ(second.load(), segdl::ALREADY_DOWNLOADING);
  // The first run still logs one thread after this call.
  d.set_thread_count(8);  // ignored while running
  EXPECT_EQ(first.get(), segdl::SUCCESSED);
  EXPECT_EQ(first_results.load(), 1);
  EXPECT_TRUE(FileAt(kLifeTarget) == bytes);
  // The log shows the thread number the running task used.
  EXPECT_TRUE(log_.Contains("Thread number: 1.\n"));
  // After it ended, a new start is accepted, with the thread number set meanwhile.
  d.set_thread_count(0);
  d.set_thread_count(5);
  // The next run logs 5, so 101, set last, did not replace it.
  d.set_thread_count(101);
  EXPECT_EQ(d.start(server_->Url("life.7z"), "C:\\dl\\again.7z", nullptr, nullptr, nullptr).get(), segdl::SUCCESSED);
  EXPECT_TRUE(log_.Contains("Thread number: 5.\n"));
}

TEST_F(DownloadTest, StopRightAfterStartIsNeverLost) {
  server_->Put("life.7z", Pattern(100000));
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(FastOptions()), segdl::SUCCESSED);
  // Ten rounds, so a stop that lands before the task has got going is met at least once.
  for (int i = 0; i < 10; ++i) {
    std::atomic<int> results{0};
    auto f = d.start(server_->Url("life.7z", "rate=100000"), kLifeTarget, [&](segdl::Result) { ++results; }, nullptr,
                     nullptr);
    // Nothing is awaited between start and stop, so the stop may come before any request is sent.
    d.stop();
    EXPECT_EQ(f.get(), segdl::CANCELED);
    EXPECT_EQ(results.load(), 1);
  }
}

TEST_F(DownloadTest, StartRightAfterStopWaitsForTheStoppedTaskThenRuns) {
  const std::string bytes = Pattern(300000);
  server_->Put("life.7z", bytes);
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(FastOptions()), segdl::SUCCESSED);
  // Stopped while transferring and while asking for the file's size; the
  // next start takes the same target once the stopped task has let go of it.
  for (const char* faults : {"rate=100000", "stallhead"}) {
    SCOPED_TRACE(faults);
    // Without clearing, the previous round's requests would end AwaitRequest at once.
    server_->ClearLog();
    auto first = d.start(server_->Url("life.7z", faults), kLifeTarget, nullptr, nullptr, nullptr);
    // Waiting for the phase's own request makes the stop land in that phase and not before it.
    AwaitRequest(*server_, std::string(faults) == "stallhead" ? "HEAD" : "GET");
    d.stop();
    std::atomic<int> second_result{-1};
    // This start follows the stop at once on the same target; it must wait for the stopped task
    // and then succeed, not be refused as already downloading.
    auto second = d.start(server_->Url("life.7z"), kLifeTarget, [&](segdl::Result r) { second_result = r; }, nullptr,
                          nullptr);
    EXPECT_EQ(first.get(), segdl::CANCELED);
    EXPECT_EQ(second.get(), segdl::SUCCESSED);
    EXPECT_EQ(second_result.load(), segdl::SUCCESSED);
    EXPECT_TRUE(FileAt(kLifeTarget) == bytes);
  }
}

TEST_F(DownloadTest, StopEndsAStalledFileInformationRequestAtOnce) {
  server_->Put("life.7z", Pattern(1000));
  segdl::Options o = FastOptions();
  // The timeout is far longer than the test, so a CANCELED result can only come from the stop.
  o.timings.file_info_timeout = std::chrono::minutes(10);  // only the stop can end it
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  auto f = d.start(server_->Url("life.7z", "stallhead"), kLifeTarget, nullptr, nullptr, nullptr);
  AwaitRequest(*server_, "HEAD");
  // The stop is called from another thread and has returned before get() is called.
  std::thread([&] { d.stop(); }).join();
  EXPECT_EQ(f.get(), segdl::CANCELED);
}

TEST_F(DownloadTest, StopDuringTransfersAndFlushesFromAnotherThread) {
  const std::string bytes = Pattern(2000000);
  server_->Put("life.7z", bytes);
  segdl::Options o = FastOptions();
  // A zero interval makes every pass flush and write the index, so the stop also meets flushes and
  // index writes.
  o.timings.flush_interval = std::chrono::milliseconds(0);  // a flush and an index write every pass
  o.slice_policy = 2;
  o.slice_policy_value = 6;
  // With three connections at 100000 bytes a second each, 2000000 bytes take about 2000000 /
  // 300000, so over six seconds.
  o.thread_num = 3;
  std::atomic<std::int64_t> last_progress{0};
  std::atomic<std::int64_t> speed_sum{0};
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  // Over six seconds in all, so the stop finds transfers running however late it comes.
  auto f = d.start(server_->Url("life.7z", "rate=100000"), kLifeTarget, nullptr,
                   [&](std::int64_t, std::int64_t done) { last_progress = done; },
                   [&](std::int64_t bytes_in_period) { speed_sum += bytes_in_period; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Both callbacks must have reported before the stop: at least 100000 bytes done and some speed.
  while (last_progress.load() < 100000 || speed_sum.load() == 0) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "no progress reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::thread stopper([&] { d.stop(); });
  stopper.join();
  EXPECT_EQ(f.get(), segdl::CANCELED);
  // What was kept resumes into the right file.
  EXPECT_EQ(d.start(server_->Url("life.7z"), kLifeTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED);
  EXPECT_TRUE(FileAt(kLifeTarget) == bytes);
}

// The downloader leaves scope while its download runs; its destructor must stop the task and wait
// until the result function has run once with CANCELED.
TEST_F(DownloadTest, DestructorStopsAndWaitsForTheTask) {
  server_->Put("life.7z", Pattern(400000));
  std::atomic<int> results{0};
  {
    segdl::Downloader d;
    ASSERT_EQ(d.set_options(FastOptions()), segdl::SUCCESSED);
    // The returned future is discarded; only the result function reports.
    d.start(server_->Url("life.7z", "rate=100000"), kLifeTarget, [&](segdl::Result r) {
      EXPECT_EQ(r, segdl::CANCELED);
      ++results;
    }, nullptr, nullptr);
    // Waiting for the GET puts the destruction in the middle of a transfer.
    AwaitRequest(*server_, "GET");
  }
  EXPECT_EQ(results.load(), 1);
}

// Four threads make five starts each, 20 in all; every start, refused or not, must give one return
// from get() and one result function call.
TEST_F(DownloadTest, ManyThreadsStartAndStopOneDownloader) {
  server_->Put("life.7z", Pattern(50000));
  segdl::Options o = FastOptions();
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  std::atomic<int> delivered{0}, returned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each thread has its own target, so only the one-download rule separates them.
        auto f = d.start(server_->Url("life.7z"), "C:\\dl\\race" + std::to_string(t) + ".7z",
                         [&](segdl::Result) { ++delivered; }, nullptr, nullptr);
        // A stop on odd rounds may end a download another thread started, so CANCELED can reach
        // any thread.
        if (i % 2) d.stop();
        const segdl::Result r = f.get();
        // ALREADY_DOWNLOADING comes whenever another thread's download is running at this start.
        EXPECT_TRUE(r == segdl::SUCCESSED || r == segdl::CANCELED || r == segdl::ALREADY_DOWNLOADING)
            << segdl::result_name(r);
        ++returned;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(returned.load(), 20);
  // Equal counts show no start lost or doubled its result function call.
  EXPECT_EQ(delivered.load(), 20);
}

}  // namespace
}  // namespace dltest

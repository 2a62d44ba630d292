// The transport against the report-server stand-in on loopback: what leaves
// the store, what is retried and kept, how the stand-in's faults end an
// attempt, and how a stop drains.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "kestor_sdk/src/report/sdk_config.h"
#include "kestor_sdk/src/report/tcp_uploader.h"
#include "tests/sdk/sdk_fixture.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace sdk_test;
using namespace std::chrono_literals;
using report_server::Reply;
using testing_support::kPatience;

// An upload's time-outs: connect (microseconds), receive (milliseconds).
using Timeouts = std::pair<std::int32_t, std::int32_t>;
Timeouts Of(const UploadTimeouts& t) { return {t.connect_us, t.receive_ms}; }

// How an attempt ended: its result and how long the upload took.
struct AttemptEnd {
  bool succeeded;
  std::chrono::steady_clock::duration took;
};

// The real TCP uploader, which tells the test when each attempt begins (with
// which time-outs) and how it ended; `before` runs first, so a test can hold
// an attempt.
class ObservedUploader : public TcpUploader {
 public:
  explicit ObservedUploader(std::function<void()> before = nullptr) : before_(std::move(before)) {}
  bool Upload(const std::string& host, std::int32_t port, const std::string& packet, std::string* reply) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      attempts_.push_back(Of(timeouts_));
    }
    if (before_) before_();
    const auto start = std::chrono::steady_clock::now();
    const bool succeeded = TcpUploader::Upload(host, port, packet, reply);
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back({succeeded, std::chrono::steady_clock::now() - start});
    return succeeded;
  }
  std::vector<Timeouts> Attempts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  std::vector<AttemptEnd> Ends() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }

 private:
  std::function<void()> before_;
  mutable std::mutex mutex_;
  std::vector<Timeouts> attempts_;
  std::vector<AttemptEnd> ends_;
};

class TransportTest : public SdkTest {
 protected:
  std::unique_ptr<TransportMgr> Start(const KestorConfig& config = Config(),
                                      const TransportTimings& timings = FastTimings()) {
    auto transport = std::make_unique<TransportMgr>(timings);
    transport->Start(config);
    return transport;
  }
  bool RowsSettle(const std::function<bool(const std::vector<Row>&)>& done) {
    return WaitUntil([&] { return done(Rows()); });
  }
  static std::multiset<std::string> Counts(const std::vector<report_server::LedgerEvent>& events) {
    std::multiset<std::string> out;
    for (const auto& e : events) out.insert(e.event.Param("report_count"));
    return out;
  }
};

TEST_F(TransportTest, AcceptedEventsLeaveTheStore) {
  auto& server = Serve(Reply::Ok());
  auto transport = Start();
  for (const char* id : {"LOG-A", "LOG-B", "LOG-C"}) transport->Enqueue(NewRequest(id));
  ASSERT_TRUE(server.WaitForEvents(3, 20s));
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); }));
  for (const char* id : {"LOG-A", "LOG-B", "LOG-C"}) {
    const auto e = server.EventByLogId(id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->event.event_code, "kestor_test");
    EXPECT_EQ(e->event.Param("report_count"), "0");
  }
  transport->Stop();
  EXPECT_EQ(server.Events().size(), 3u);
}

struct ReplyCase {
  const char* name;
  Reply reply;
  bool success;
};
const ReplyCase kReplyCases[] = {
    {"EmptyReply", Reply::Empty(), true},
    {"Result0", Reply::Ok(), true},
    {"Result7", Reply::Result(7), true},
    {"UndecodableReply", Reply::Garbage("\x00\x09garbage!\r\n"), true},
    {"ReplyAboveTheSizeLimit", Reply::Garbage(std::string((1u << 20) + 4096, 'x')), true},
    {"ResultMinus1", Reply::Failed(), false},
    {"ConnectionReset", Reply::Refuse(), false},
    {"NoReplyWithinTheReceiveTimeOut", Reply::Stall(), false},
    {"ReplyTricklingPastTheReceiveTimeOut", Reply::Trickle(40ms, "ab"), false},
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public TransportTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, DecidesTheAttempt) {
  const ReplyCase& c = GetParam();
  auto& server = Serve(c.reply);
  TransportTimings timings = FastTimings();
  timings.load_interval = std::chrono::hours(1);  // no later load gives the row a fourth attempt here
  if (!c.success) timings.running_timeouts.receive_ms = 300;  // the failing attempts run out quickly
  auto transport = Start(Config(), timings);
  transport->Enqueue(NewRequest("LOG-1"));
  if (c.success) {
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); }));
    EXPECT_TRUE(server.WaitForExchanges(1, 5s));
    EXPECT_EQ(server.Exchanges().size(), 1u);
  } else {
    // Three attempts back to back, then the row waits for a later load.
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].running == 0; }));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].report_count, 3);
    EXPECT_GT(rows[0].failed_time, 0);
    // Each attempt reached the server (a reset one before it read anything).
    EXPECT_TRUE(c.reply.kind == report_server::ReplyKind::kRefuse ? server.WaitForExchanges(3, 5s)
                                                                   : server.WaitForEvents(3, 5s));
  }
  transport->Stop();
}

INSTANTIATE_TEST_SUITE_P(Server, ReplyTest, testing::ValuesIn(kReplyCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TransportTest, AttemptsCarryTheirCountAndALaterLoadSendsAgain) {
  auto& server = Serve(Reply::Failed());
  TransportTimings timings = FastTimings();
  timings.load_interval = std::chrono::milliseconds(1000);  // time to look before the next load
  auto transport = Start(Config(), timings);
  transport->Enqueue(NewRequest("LOG-1"));
  ASSERT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].report_count == 3; }));
  ASSERT_TRUE(server.WaitForEvents(3, 5s));
  EXPECT_EQ(Counts(server.Events()), (std::multiset<std::string>{"0", "1", "2"}));
  EXPECT_NE(Rows()[0].content.find("\"report_count\":\"3\""), std::string::npos);

  server.SetDefaultReply(Reply::Ok());
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); }));
  EXPECT_EQ(Counts(server.Events()), (std::multiset<std::string>{"0", "1", "2", "3"}));
  transport->Stop();
}

TEST_F(TransportTest, WithoutAStoreNothingTouchesTheDisk) {
  auto& server = Serve(Reply::Failed());
  KestorConfig config = Config();
  config.enable_storage = false;
  auto transport = Start(config);
  transport->Enqueue(NewRequest("LOG-1"));
  transport->Enqueue(NewRequest("LOG-2"));
  ASSERT_TRUE(server.WaitForEvents(6, 10s));
  transport->Stop();
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  EXPECT_EQ(server.Events().size(), 6u);  // three attempts each, then they are gone
}

TEST_F(TransportTest, UploadsThatCannotLeaveFailAndStay) {
  auto& server = Serve(Reply::Ok());
  {  // the HTTP uploader never sends
    KestorConfig config = Config();
    config.upload_type = 2;
    auto transport = Start(config);
    transport->Enqueue(NewRequest("LOG-1", "kestor_test", 2));
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].report_count >= 3; }));
    transport->Stop();
  }
  {  // a host name that does not resolve goes to 0.0.0.0 and fails within the connect time-out
    ExecSql("DELETE FROM kestor_events");
    TransportTimings timings = FastTimings();
    timings.server_host = "no-such-host.invalid";
    timings.running_timeouts.connect_us = 50000;
    const auto start = std::chrono::steady_clock::now();
    auto transport = Start(Config(), timings);
    transport->Enqueue(NewRequest("LOG-2"));
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].report_count >= 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    transport->Stop();
  }
  EXPECT_TRUE(server.Exchanges().empty());
}

// An upload that the stop finds running is not cut when the stop wait is
// over: the stop returns once it has ended by its reply or its own time-out.
// The worker has ended by then, so the row stays marked running for a later
// run, whatever the outcome.
struct RunningUploadCase {
  const char* name;
  Reply reply;
  const char* host;  // empty: the stand-in
  UploadTimeouts timeouts;
  bool delivered;
};
const RunningUploadCase kRunningUploadCases[] = {
    {"ReplyAfterTheStopWait", Reply::Slow(2s, 0), "", {30000000, 30000}, true},
    {"NoReplyWithinTheReceiveTimeOut", Reply::Stall(), "", {30000000, 1000}, false},
    // Resolves to nothing: 0.0.0.0 never connects.
    {"NoConnectionWithinTheConnectTimeOut", Reply::Ok(), "no-such-host.invalid", {1000000, 30000}, false},
};

void PrintTo(const RunningUploadCase& c, std::ostream* os) { *os << c.name; }

class RunningUploadAtStopTest : public TransportTest, public testing::WithParamInterface<RunningUploadCase> {};

TEST_P(RunningUploadAtStopTest, FinishesBeforeTheStopReturnsAndItsRowWaitsForALaterRun) {
  const RunningUploadCase& c = GetParam();
  auto& server = Serve(c.reply);
  KestorConfig config = Config();
  config.stop_timeout_ms = 100;
  TransportTimings timings = FastTimings();
  timings.running_timeouts = c.timeouts;
  if (*c.host != 0) timings.server_host = c.host;
  auto transport = Start(config, timings);
  auto request = NewRequest("LOG-1");
  request->report_count = 2;  // its last attempt: no retry follows it
  auto uploader = std::make_shared<ObservedUploader>();
  request->uploader = uploader;
  transport->Enqueue(request);
  ASSERT_TRUE(WaitUntil([&] { return uploader->Attempts().size() == 1; }));
  transport->Stop();
  EXPECT_FALSE(transport->is_running());
  const auto ends = uploader->Ends();
  ASSERT_EQ(ends.size(), 1u);  // ended before the stop returned
  EXPECT_EQ(ends[0].succeeded, c.delivered);
  if (c.delivered) {
    EXPECT_TRUE(server.EventByLogId("LOG-1"));
  } else {
    // Ended by its own time-out, not cut short by the stop.
    const auto timeout = c.timeouts.receive_ms < 30000 ? std::chrono::milliseconds(c.timeouts.receive_ms)
                                                       : std::chrono::milliseconds(c.timeouts.connect_us / 1000);
    EXPECT_GE(ends[0].took, timeout - 50ms);
  }
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].running, 1);
  EXPECT_EQ(rows[0].report_count, 2);
  EXPECT_EQ(uploader->Attempts().size(), 1u);
  transport->Stop();  // a second stop does nothing
}

INSTANTIATE_TEST_SUITE_P(Server, RunningUploadAtStopTest, testing::ValuesIn(kRunningUploadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TransportTest, AnUploadBegunWhileStoppingUsesTheStoppingTimeOuts) {
  Serve(Reply::Ok());
  KestorConfig config = Config();
  config.stop_timeout_ms = static_cast<std::int32_t>(std::chrono::milliseconds(kPatience).count());
  TransportTimings timings = FastTimings();
  timings.pool_size = 1;  // the second upload waits for the first one's slot
  // Both long enough for a loaded machine, and told apart.
  timings.running_timeouts = {30000000, 30000};
  timings.stopping_timeouts = {29000000, 29000};
  auto transport = Start(config, timings);
  std::atomic<bool> release{false};
  auto first = std::make_shared<ObservedUploader>([&] { WaitUntil([&] { return release.load(); }, kPatience); });
  auto second = std::make_shared<ObservedUploader>();
  auto first_request = NewRequest("LOG-1");
  auto second_request = NewRequest("LOG-2");
  first_request->uploader = first;
  second_request->uploader = second;
  transport->Enqueue(first_request);
  transport->Enqueue(second_request);
  EXPECT_TRUE(WaitUntil([&] { return first->Attempts().size() == 1; }));
  std::thread stopper([&] { transport->Stop(); });
  EXPECT_TRUE(WaitUntil([&] { return !transport->is_running(); }));
  release = true;  // its slot frees while the transport stops
  stopper.join();
  EXPECT_EQ(first->Attempts(), std::vector<Timeouts>{Of(timings.running_timeouts)});
  EXPECT_EQ(second->Attempts(), std::vector<Timeouts>{Of(timings.stopping_timeouts)});
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TransportTest, StopOfAnIdleTransportIsQuickAndFinal) {
  Serve(Reply::Ok());
  TransportTimings timings = FastTimings();
  // The stop wakes the worker from its pause rather than waiting it out; the
  // pause is long enough that a loaded machine cannot blur the two.
  timings.pass_interval = 6s;
  auto transport = Start(Config(), timings);
  const auto start = std::chrono::steady_clock::now();
  transport->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  transport->Start(Config());  // a stopped transport stays stopped
  EXPECT_FALSE(transport->is_running());
}

TEST_F(TransportTest, StopOfATransportNeverStartedWaitsTheWholeStopWait) {
  TransportMgr transport(FastTimings());
  transport.Enqueue(NewRequest("LOG-1"));
  const auto start = std::chrono::steady_clock::now();
  transport.Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SdkConfig().stop_timeout_ms - 10));
  EXPECT_FALSE(std::filesystem::exists(DbFile()));  // never stored
}

TEST_F(TransportTest, ManyReportingThreadsAtOnce) {
  auto& server = Serve(Reply::Ok());
  TransportTimings timings = FastTimings();
  timings.pool_size = 4;
  auto transport = Start(Config(), timings);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) transport->Enqueue(NewRequest("LOG-" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(server.WaitForEvents(60, 30s));
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); }));
  transport->Stop();
  std::set<std::string> ids;
  for (const auto& e : server.Events()) ids.insert(e.log_id);
  EXPECT_EQ(ids.size(), 60u);
}

}  // namespace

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
using testing::PrintToString;
using testing_support::kPatience;

// An upload's time-outs: connect (microseconds), receive (milliseconds).
using Timeouts = std::pair<std::int32_t, std::int32_t>;
Timeouts Of(const UploadTimeouts& t) { return {t.connect_us, t.receive_ms}; }

// How an attempt ended: its result, how long the upload took and how much of
// the reply it read.
struct AttemptEnd {
  bool succeeded;
  std::chrono::steady_clock::duration took;
  std::size_t reply_bytes;
};

void PrintTo(const AttemptEnd& end, std::ostream* os) {
  *os << "{" << (end.succeeded ? "succeeded" : "failed") << " after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(end.took).count() << " ms, " << end.reply_bytes
      << " reply bytes}";
}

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
    ends_.push_back({succeeded, std::chrono::steady_clock::now() - start, reply->size()});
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
  // The attempts of an observed request, for a failure message.
  static std::string Seen(const ObservedUploader& uploader) {
    return "attempts (connect us, receive ms): " + PrintToString(uploader.Attempts()) +
           ", ends: " + PrintToString(uploader.Ends());
  }
};

TEST_F(TransportTest, AcceptedEventsLeaveTheStore) {
  auto& server = Serve(Reply::Ok());
  auto transport = Start();
  for (const char* id : {"LOG-A", "LOG-B", "LOG-C"}) transport->Enqueue(NewRequest(id));
  ASSERT_TRUE(server.WaitForEvents(3, kPatience)) << PrintToString(server.Events());
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); })) << PrintToString(Rows());
  for (const char* id : {"LOG-A", "LOG-B", "LOG-C"}) {
    const auto e = server.EventByLogId(id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->event.event_code, "kestor_test");
    EXPECT_EQ(e->event.Param("report_count"), "0");
  }
  transport->Stop();
  EXPECT_EQ(server.Events().size(), 3u) << PrintToString(server.Events());
}

struct ReplyCase {
  const char* name;
  Reply reply;
  bool success;
  bool ends_at_the_receive_time_out = false;  // which is then short
};
const ReplyCase kReplyCases[] = {
    {"EmptyReply", Reply::Empty(), true},
    {"Result0", Reply::Ok(), true},
    {"Result7", Reply::Result(7), true},
    {"UndecodableReply", Reply::Garbage("\x00\x09garbage!\r\n"), true},
    {"ReplyAboveTheSizeLimit", Reply::Garbage(std::string((1u << 20) + 4096, 'x')), true},
    {"ResultMinus1", Reply::Failed(), false},
    {"ConnectionReset", Reply::Refuse(), false},
    {"NoReplyWithinTheReceiveTimeOut", Reply::Stall(), false, true},
    {"ReplyTricklingPastTheReceiveTimeOut", Reply::Trickle(40ms, "ab"), false, true},
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public TransportTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, DecidesTheAttempt) {
  const ReplyCase& c = GetParam();
  auto& server = Serve(c.reply);
  TransportTimings timings = FastTimings();
  timings.load_interval = std::chrono::hours(1);  // no later load gives the row a fourth attempt here
  // Only the rows about the receive time-out shorten it. The others keep the
  // long one, so that their reply decides the attempt (the time-out covers
  // the whole reply, which a loaded machine may read slowly).
  if (c.ends_at_the_receive_time_out) timings.running_timeouts.receive_ms = 300;
  auto transport = Start(Config(), timings);
  auto request = NewRequest("LOG-1");
  auto uploader = std::make_shared<ObservedUploader>();
  request->uploader = uploader;
  transport->Enqueue(request);
  if (c.success) {
    EXPECT_TRUE(server.WaitForExchanges(1, kPatience)) << Seen(*uploader);
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); })) << PrintToString(Rows());
    EXPECT_EQ(server.Exchanges().size(), 1u) << PrintToString(server.Exchanges()) << "; " << Seen(*uploader);
    // A reply above the limit is read only up to it.
    const auto ends = uploader->Ends();
    if (c.reply.bytes.size() > TcpUploader::kMaxReplyBytes && !ends.empty()) {
      EXPECT_GT(ends[0].reply_bytes, TcpUploader::kMaxReplyBytes) << Seen(*uploader);
      EXPECT_LE(ends[0].reply_bytes, TcpUploader::kMaxReplyBytes + 512) << Seen(*uploader);
    }
  } else {
    // Three attempts back to back, then the row waits for a later load.
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].running == 0; }))
        << PrintToString(Rows());
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << PrintToString(rows);
    EXPECT_EQ(rows[0].report_count, 3) << PrintToString(rows) << "; " << Seen(*uploader);
    EXPECT_GT(rows[0].failed_time, 0);
    EXPECT_EQ(uploader->Attempts().size(), 3u) << Seen(*uploader);
    // Each attempt reached the server (a reset one before it read anything).
    EXPECT_TRUE(c.reply.kind == report_server::ReplyKind::kRefuse ? server.WaitForExchanges(3, kPatience)
                                                                   : server.WaitForEvents(3, kPatience))
        << "exchanges: " << PrintToString(server.Exchanges()) << "; events: " << PrintToString(server.Events());
  }
  transport->Stop();
}

INSTANTIATE_TEST_SUITE_P(Server, ReplyTest, testing::ValuesIn(kReplyCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TransportTest, AttemptsCarryTheirCountAndALaterLoadSendsAgain) {
  // The store's rows as they are when the server has the fourth attempt, before it replies.
  std::mutex mutex;
  std::vector<Row> at_fourth;
  auto& server = Serve(Reply::Ok(), [&](const report_server::LedgerEvent& e) {
    if (e.event.Param("report_count") != "3") return;
    const auto rows = Rows();
    std::lock_guard<std::mutex> lock(mutex);
    at_fourth = rows;
  });
  // Three attempts back to back fail; the row then waits for a later load.
  server.QueueReplies({Reply::Failed(), Reply::Failed(), Reply::Failed()});
  auto transport = Start();
  transport->Enqueue(NewRequest("LOG-1"));
  EXPECT_TRUE(server.WaitForEvents(4, kPatience)) << PrintToString(server.Events());
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); })) << PrintToString(Rows());
  transport->Stop();
  // Each attempt carries the number made before it; one attempt follows
  // another, so the server has them in that order.
  const auto events = server.Events();
  std::vector<std::string> counts;
  for (const auto& e : events) counts.push_back(e.event.Param("report_count"));
  EXPECT_EQ(counts, (std::vector<std::string>{"0", "1", "2", "3"})) << PrintToString(events);
  // The fourth came from a load of the row, which kept the count.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(at_fourth.size(), 1u) << PrintToString(at_fourth);
  EXPECT_EQ(at_fourth[0].report_count, 3);
  EXPECT_EQ(at_fourth[0].running, 1);
  EXPECT_GT(at_fourth[0].failed_time, 0);
  EXPECT_NE(at_fourth[0].content.find("\"report_count\":\"3\""), std::string::npos) << at_fourth[0].content;
}

TEST_F(TransportTest, WithoutAStoreNothingTouchesTheDisk) {
  auto& server = Serve(Reply::Failed());
  KestorConfig config = Config();
  config.enable_storage = false;
  auto transport = Start(config);
  transport->Enqueue(NewRequest("LOG-1"));
  transport->Enqueue(NewRequest("LOG-2"));
  ASSERT_TRUE(server.WaitForEvents(6, kPatience)) << PrintToString(server.Events());
  transport->Stop();
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  // Three attempts each, then they are gone.
  EXPECT_EQ(server.Events().size(), 6u) << PrintToString(server.Events());
}

TEST_F(TransportTest, UploadsThatCannotLeaveFailAndStay) {
  auto& server = Serve(Reply::Ok());
  {  // the HTTP uploader never sends
    KestorConfig config = Config();
    config.upload_type = 2;
    auto transport = Start(config);
    transport->Enqueue(NewRequest("LOG-1", "kestor_test", 2));
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].report_count >= 3; }))
        << PrintToString(Rows());
    transport->Stop();
  }
  {  // a host name that does not resolve goes to 0.0.0.0, which never connects: each attempt fails at its
     // connect time-out (not the long receive one, which the wait for the rows would not outlast)
    ExecSql("DELETE FROM kestor_events");
    TransportTimings timings = FastTimings();
    timings.server_host = "no-such-host.invalid";
    timings.running_timeouts.connect_us = 50000;
    auto transport = Start(Config(), timings);
    auto request = NewRequest("LOG-2");
    auto uploader = std::make_shared<ObservedUploader>();
    request->uploader = uploader;
    transport->Enqueue(request);
    EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 1 && rows[0].report_count >= 3; }))
        << PrintToString(Rows()) << "; " << Seen(*uploader);
    transport->Stop();
    EXPECT_EQ(uploader->Attempts(), std::vector<Timeouts>(3, Of(timings.running_timeouts))) << Seen(*uploader);
    for (const auto& end : uploader->Ends()) EXPECT_FALSE(end.succeeded) << Seen(*uploader);
  }
  EXPECT_TRUE(server.Exchanges().empty()) << PrintToString(server.Exchanges());
}

// An upload that the stop finds running is not cut when the stop wait is
// over: the stop returns once it has ended by its reply or its own time-out.
// The worker has ended by then, so the row stays marked running for a later
// run, whatever the outcome. (A stopping thread held up past the end of the
// upload finds the worker still there, which applies the result instead.)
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
  ASSERT_TRUE(WaitUntil([&] { return uploader->Attempts().size() == 1; })) << Seen(*uploader);
  transport->Stop();
  EXPECT_FALSE(transport->is_running());
  const auto ends = uploader->Ends();
  ASSERT_EQ(ends.size(), 1u) << Seen(*uploader);  // ended before the stop returned
  EXPECT_EQ(ends[0].succeeded, c.delivered) << Seen(*uploader);
  if (c.delivered) {
    EXPECT_TRUE(server.EventByLogId("LOG-1")) << PrintToString(server.Events());
  } else {
    // Ended by its own time-out, not cut short by the stop.
    const auto timeout = c.timeouts.receive_ms < 30000 ? std::chrono::milliseconds(c.timeouts.receive_ms)
                                                       : std::chrono::milliseconds(c.timeouts.connect_us / 1000);
    EXPECT_GE(ends[0].took, timeout - 50ms) << Seen(*uploader);
  }
  const auto rows = Rows();
  const bool left_for_a_later_run = rows.size() == 1 && rows[0].running == 1 && rows[0].report_count == 2;
  const bool result_applied =
      c.delivered ? rows.empty() : rows.size() == 1 && rows[0].running == 0 && rows[0].report_count == 3;
  EXPECT_TRUE(left_for_a_later_run || result_applied) << PrintToString(rows);
  EXPECT_EQ(uploader->Attempts().size(), 1u) << Seen(*uploader);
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
  // pause is so long that a loaded machine cannot blur the two.
  timings.pass_interval = std::chrono::minutes(3);
  auto transport = Start(Config(), timings);
  const auto start = std::chrono::steady_clock::now();
  transport->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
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
  // Sixty exchanges one after another on each upload thread: on a loaded
  // machine, more than a single wait's patience.
  ASSERT_TRUE(server.WaitForEvents(60, 2 * kPatience)) << PrintToString(server.Events());
  EXPECT_TRUE(RowsSettle([](const auto& rows) { return rows.empty(); })) << PrintToString(Rows());
  transport->Stop();
  std::set<std::string> ids;
  for (const auto& e : server.Events()) ids.insert(e.log_id);
  EXPECT_EQ(ids.size(), 60u) << PrintToString(server.Events());
}

}  // namespace

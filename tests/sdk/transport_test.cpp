// The transport against the report-server stand-in on loopback: what leaves
// the store, what is retried and kept, how the stand-in's faults end an
// attempt, and how a stop drains.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "kestor_sdk/src/report/sdk_config.h"
#include "tests/sdk/sdk_fixture.h"

namespace {

using namespace sdk_test;
using namespace std::chrono_literals;
using report_server::Reply;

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

TEST_F(TransportTest, TheReplyDecidesTheAttempt) {
  struct Case {
    const char* name;
    Reply reply;
    bool success;
  };
  const Case cases[] = {
      {"empty reply", Reply::Empty(), true},
      {"result 0", Reply::Ok(), true},
      {"result 7", Reply::Result(7), true},
      {"undecodable reply", Reply::Garbage("\x00\x09garbage!\r\n"), true},
      {"reply above the size limit", Reply::Garbage(std::string((1u << 20) + 4096, 'x')), true},
      {"result -1", Reply::Failed(), false},
      {"connection reset", Reply::Refuse(), false},
      {"no reply within the receive time-out", Reply::Stall(), false},
      {"reply trickling past the receive time-out", Reply::Trickle(40ms, "ab"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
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
    server.Stop();
  }
}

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

TEST_F(TransportTest, StopWaitsAtMostItsStopWait) {
  // Uploads still waiting when the stop wait is over are given up at once,
  // however long their own time-outs would still run.
  struct Case {
    const char* name;
    const char* host;  // empty: the stand-in, which never replies
  };
  for (const Case& c : {Case{"waiting for the reply", ""}, Case{"waiting for the connection", "no-such-host.invalid"}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto& server = Serve(Reply::Stall());
    KestorConfig config = Config();
    config.stop_timeout_ms = 200;
    TransportTimings timings = FastTimings();
    timings.running_timeouts = {30000000, 30000};
    timings.stopping_timeouts = timings.running_timeouts;  // also for an upload that starts during the stop
    if (*c.host != 0) timings.server_host = c.host;  // resolves to nothing: 0.0.0.0 never connects
    auto transport = Start(config, timings);
    transport->Enqueue(NewRequest("LOG-1"));
    transport->Enqueue(NewRequest("LOG-2"));
    if (*c.host == 0) {
      ASSERT_TRUE(server.WaitForEvents(2, 10s));  // both uploads wait for a reply
    } else {
      ASSERT_TRUE(RowsSettle([](const auto& rows) { return rows.size() == 2; }));
      std::this_thread::sleep_for(100ms);  // dispatched in the pass that stored them
    }
    const auto start = std::chrono::steady_clock::now();
    transport->Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_FALSE(transport->is_running());
    // Abandoned in flight: their rows stay marked running for the next start.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.running, 1);
      EXPECT_EQ(row.report_count, 0);  // no failure was recorded for the given-up attempt
    }
    transport->Stop();  // a second stop does nothing
    server.Stop();
  }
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

// The client: UTF-8 rules, the full parameter map of an event, and reports
// from many threads reaching the stand-in through the process-wide transport.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "kestor_sdk/src/report/kestor_client.h"
#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/sdk_config.h"
#include "kestor_sdk/src/report/utils/utf8.h"
#include "tests/sdk/sdk_fixture.h"

namespace {

using namespace sdk_test;
using namespace std::chrono_literals;

class ClientTest : public SdkTest {};

std::string Incompressible(std::size_t size) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

TEST(Utf8Rules, ValidityByteByByte) {
  const std::pair<const char*, bool> cases[] = {
      {"plain ascii", true},
      {"\xC3\xA9", true},
      {"\xC0\x80", true},  // C0 and C1 leads are accepted
      {"\xE4\xB8\xAD", true},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\x80", false},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},  // surrogates
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\x80\x80", false},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xE4\xB8", false},  // cut off by the end
      {"\xC3(", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(utils::IsValidUtf8(text), valid) << testing::PrintToString(text);
  EXPECT_EQ(utils::Utf8CharCount("a\xC3\xA9\xE4\xB8\xAD\xF0\x90\x80\x80"), 4u);

  Utf8String s("\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(s.length(), 2u);
  try {
    s.Assign("bad\xFF");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid UTF-8 string\n");
  }
  EXPECT_EQ(s.str(), "\xE4\xB8\xAD\xE6\x96\x87");  // the previous content stays
}

TEST_F(ClientTest, NormalizeUtf8TakesOtherTextAsTheAnsiCodePage) {
  // The machine's ANSI code page is 936.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // GBK
      {std::string("\0\xFF", 2), "Invalid UTF-8 String"},  // converts to nothing
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeUtf8(in), out) << testing::PrintToString(in);
}

TEST_F(ClientTest, TheFullParameterMapLayersItsSources) {
  // Without an "A3" of the caller's, the machine identifier fills it.
  KestorClient::set_common_params({{"channel_id", "3000"}, {"shared", "common"}, {"gbk", "\xD6\xD0"}});
  ReportParams first = MakeKestorRequest("code", {}, 1);
  EXPECT_EQ(first.at("A3"), GetMachineId());
  EXPECT_EQ(first.at("gbk"), "\xE4\xB8\xAD");
  KestorClient::set_common_params({{"A3", "given-id"}});
  KestorClient::set_volatile_params({{"net", [] { return std::string("wifi"); }},
                                     {"log_version", [] { return std::string("volatile wins"); }},
                                     {"bad", [] { return std::string("\xD6\xD0"); }}});

  const ReportParams event = {{"shared", "event"}, {"seq", "mine"}, {"own", "\xD6\xD0\xCE\xC4"}, {"event_code", "x"}};
  const ReportParams p = MakeKestorRequest("page_show", event, 1700000000123);
  EXPECT_EQ(p.at("A3"), "given-id");
  EXPECT_EQ(p.at("channel_id"), "3000");
  EXPECT_EQ(p.at("shared"), "common");  // a common parameter wins over the event's
  EXPECT_EQ(p.at("own"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(p.at("event_time"), "1700000000123");
  EXPECT_EQ(p.at("event_code"), "page_show");
  EXPECT_EQ(p.at("log_version"), "volatile wins");
  EXPECT_EQ(p.at("report_count"), "0");
  EXPECT_EQ(p.at("net"), "wifi");
  EXPECT_EQ(p.at("bad"), "\xE4\xB8\xAD");
  // A random id: version 4 leads the third group, the variant the fourth.
  const std::regex random_id("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(p.at("log_id"), random_id)) << p.at("log_id");
  EXPECT_NE(p.at("log_id"), first.at("log_id"));
  EXPECT_EQ(std::stoll(p.at("seq")), std::stoll(first.at("seq")) + 1);
  EXPECT_EQ(std::stoll(MakeKestorRequest("x", {}, 1).at("seq")), std::stoll(p.at("seq")) + 1);
}

TEST_F(ClientTest, ReportsFromManyThreadsReachTheServerOnce) {
  auto& server = Serve(report_server::Reply::Ok());
  TransportMgr::ConfigureInstance(FastTimings());
  // A report made before start-up waits in the queue until the transport starts.
  KestorClient::Report("early_event", {{"when", "before"}});
  KestorClient::InitSDK(Config());
  KestorClient::set_common_params({{"A3", "device"}, {"channel_id", "3000"}});
  KestorClient::set_volatile_params({{"thread_clock", [] { return std::string("now"); }}});

  KestorClient::Report("", {{"dropped", "no code"}});                           // no packet: dropped
  KestorClient::Report("too_big", {{"payload", Incompressible(300000)}});        // too large for a frame
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) KestorClient::Report("page_show", {{"thread", std::to_string(t)}});
    });
  }
  for (auto& t : threads) t.join();
  // Forty-one exchanges, two at a time: on a loaded machine, more than a
  // single wait's patience.
  ASSERT_TRUE(server.WaitForEvents(41, 2 * testing_support::kPatience)) << testing::PrintToString(server.Events());
  ASSERT_TRUE(WaitUntil([&] { return Rows().empty(); })) << testing::PrintToString(Rows());
  TransportMgr::Instance().Stop();

  const auto events = server.Events();
  EXPECT_EQ(events.size(), 41u) << testing::PrintToString(events);
  std::set<std::string> seqs, ids;
  for (const auto& e : events) {
    seqs.insert(e.event.Param("seq"));
    ids.insert(e.log_id);
    EXPECT_EQ(e.app_key, kAppKey);
    if (e.event.event_code == "early_event") continue;
    EXPECT_EQ(e.event.Param("thread_clock"), "now");
    EXPECT_EQ(e.event.event_code, "page_show");
    EXPECT_EQ(e.event.Param("A3"), "device");
    EXPECT_EQ(e.event.Param("channel_id"), "3000");
  }
  EXPECT_EQ(seqs.size(), 41u);
  EXPECT_EQ(ids.size(), 41u);
  EXPECT_TRUE(server.EventByLogId(events.front().log_id));
}

}  // namespace

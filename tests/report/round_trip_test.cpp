// Packets built by the program against the report-server stand-in over real
// loopback TCP: the server decodes them independently (OpenSSL's AES, its own
// reader) to the same event, and its reply frames give the program its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kestor_sdk/src/report/crypto/rsa_wrap.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/packet/make_packet.h"
#include "kestor_sdk/src/report/packet/parse_response.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "tests/report/tcp_exchange.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"
#include "tools/report_server/ledger_json.h"
#include "tools/report_server/report_server.h"
#include "tools/report_server/server_crypto.h"

namespace {

using namespace std::chrono_literals;
using report_server::Reply;
using report_server::ReportServer;
using report_test::TcpExchange;
using testing::PrintToString;
using testing_support::kPatience;

// Builds packets with MakePacket, sends each to a ReportServer through TcpExchange, then checks
// the event and header the server recorded and the result that ParseSocketResponse and
// ParseResponsePackage read from its reply. Keys creates one RSA key pair per process and puts its
// public half into the report settings. ServerOptions gives the private half to every server, so
// packets from any test decode. The tests cover field fidelity, queued and default replies,
// concurrent senders, rejected frames, the default-key path when the crypto API fails, and the
// standalone server program's ledger and its exit on SIGTERM.
constexpr char kAppKey[] = "TESTAPPKEY000001";

// A key pair made for this run; the program's settings point at its public half.
const report_server::KeyPair& Keys() {
  // The lambda runs once per process, on the first call. Settings are therefore set only once, and
  // every later packet is wrapped for this same pair. The pair is never deleted, so the reference
  // stays valid for the whole run.
  static const auto* keys = [] {
    auto* k = new report_server::KeyPair(report_server::MakeRsaKeyPair(1024));
    ReportSettings settings;
    settings.app_key = kAppKey;
    settings.server_public_key_pem = k->public_pem;
    EXPECT_TRUE(SetReportSettings(settings));
    return k;
  }();
  return *keys;
}

// Each server gets the shared private key. `reply` is what it answers once any queued replies are
// used up.
ReportServer::Options ServerOptions(Reply reply = Reply::Empty()) {
  ReportServer::Options o;
  o.private_key_pem = Keys().private_pem;
  o.default_reply = reply;
  return o;
}

std::string Packet(const std::string& code, const PacketParams& params) {
  std::string frame;
  EXPECT_TRUE(MakePacket(code, params, &frame));
  return frame;
}

// Gives nullopt when either the frame or the package inside it fails to parse. An empty reply
// therefore never compares equal to a result.
std::optional<std::int32_t> ResultOf(const std::string& reply) {
  const auto socket = ParseSocketResponse(reply.data(), reply.size());
  if (!socket) return std::nullopt;
  const auto response = ParseResponsePackage(socket->body);
  if (!response) return std::nullopt;
  return response->result;
}

// About 40 parameters, as a usage event carries them, with texts that need escaping.
PacketParams TypicalEvent(const std::string& log_id) {
  PacketParams p{{"log_id", log_id}, {"seq", "17"}, {"channel_id", "3000"}, {"query", "a=b&c+d|e"},
                 {"multi", "line1\r\nline2"}, {"bad_utf8", "\xFF\xFE ok"}};
  // The map starts with 6 named entries, so the loop adds param_0 to param_33 to reach 40. For
  // example, param_3 gets "value-" plus 3 × 31, which is "value-93".
  for (int i = 0; p.size() < 40; ++i) p["param_" + std::to_string(i)] = "value-" + std::to_string(i * 31);
  return p;
}

class RoundTripTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Calling Keys here puts the report settings in place before any test body builds a packet.
    Keys();
  }
};

TEST_F(RoundTripTest, TheServerDecodesTheSameEventFields) {
  ReportServer server(ServerOptions(Reply::Ok()));
  const PacketParams params = TypicalEvent("5A1C0E4B-0000-4000-8000-000000000001");
  const auto before = std::chrono::system_clock::now();
  const auto reply = TcpExchange(server.Port(), Packet("install_start", params));
  ASSERT_TRUE(reply);
  EXPECT_EQ(ResultOf(*reply), 0);

  const auto entry = server.EventByLogId("5A1C0E4B-0000-4000-8000-000000000001");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event.event_code, "install_start");
  EXPECT_EQ(entry->app_key, kAppKey);
  EXPECT_EQ(entry->sdk_version, "1.1.2.1");
  EXPECT_EQ(entry->platform, "win");
  // `before` is cut to whole seconds and then scaled to milliseconds. For example, 1700000000.750
  // s gives 1700000000000. The event time must lie between that value and 60 s after it.
  const auto sent_ms = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() * 1000;
  EXPECT_GE(entry->event.time_ms, sent_ms);
  EXPECT_LE(entry->event.time_ms, sent_ms + 60000);
  ASSERT_EQ(entry->event.params.size(), params.size());
  auto it = params.begin();
  for (const auto& [key, value] : entry->event.params) {
    EXPECT_EQ(key, it->first);  // in the map's order
    ++it;
  }
  // Reserved characters arrive percent-encoded: '=' becomes %3D, '&' becomes %26, '+' becomes %2B
  // and '|' becomes %7C.
  EXPECT_EQ(entry->event.Param("query"), "a%3Db%26c%2Bd%7Ce");
  // Each of CR and LF arrives as a space.
  EXPECT_EQ(entry->event.Param("multi"), "line1  line2");
  EXPECT_EQ(entry->event.Param("param_3"), "value-93");
  EXPECT_EQ(entry->event.Param("bad_utf8"), "\xFF\xFE ok");

  // Order matters in this comparison. Index 4 is kes_key, which the concurrency and fallback tests
  // read as header[4].
  const report_server::Pairs header = {
      {"sdk_platform", "2"},    {"encr_type", "rsapost"},
      {"version", "v2"},        {"cmd", "request_v2"},
      {"kes_key", TransportKey().wrapped_key_text}, {"rix_version", "3.0"},
      {"TYPE_COMPRESS", "2"},
  };
  EXPECT_EQ(entry->header, header);
  // Texts that are not UTF-8 never stop the ledger's JSON.
  std::string line;
  ASSERT_NO_THROW(line = report_server::DumpLine(report_server::ToJson(*entry)));
  EXPECT_NE(line.find("\"bad_utf8\",\"\xEF\xBF\xBD"), std::string::npos);

  // The test waits for the server's record of the connection instead of reading the exchange list
  // at once.
  ASSERT_TRUE(server.WaitForExchanges(1, kPatience));
  const auto exchanges = server.Exchanges();
  EXPECT_EQ(exchanges[0].error, "");
  EXPECT_TRUE(exchanges[0].reply_sent);
}

TEST_F(RoundTripTest, ScriptedRepliesGiveTheirResults) {
  ReportServer server(ServerOptions());
  // The server uses queued replies one per exchange, in order. Reply::Empty sends nothing back, so
  // the fourth reply is the empty string, not nullopt.
  server.QueueReplies({Reply::Ok(), Reply::Failed(), Reply::Result(1), Reply::Empty()});
  std::vector<std::string> replies;
  for (int i = 0; i < 4; ++i) {
    const auto reply = TcpExchange(server.Port(), Packet("click", {{"log_id", "id-" + std::to_string(i)}}));
    ASSERT_TRUE(reply);
    replies.push_back(*reply);
  }
  EXPECT_EQ(ResultOf(replies[0]), 0);
  EXPECT_EQ(ResultOf(replies[1]), -1);
  EXPECT_EQ(ResultOf(replies[2]), 1);
  EXPECT_EQ(replies[3], "");
  // After the queue, the default: empty.
  EXPECT_EQ(TcpExchange(server.Port(), Packet("click", {})), "");
  server.SetDefaultReply(Reply::Failed());
  // Changing the default affects only later exchanges.
  EXPECT_EQ(ResultOf(*TcpExchange(server.Port(), Packet("click", {}))), -1);
  // The count is all six packets. Each one is recorded as an event whatever reply it got,
  // including those answered with nothing.
  EXPECT_EQ(server.Events().size(), 6u) << PrintToString(server.Events());
}

TEST_F(RoundTripTest, PacketsBuiltOnManyThreadsAllArrive) {
  ReportServer server(ServerOptions(Reply::Ok()));
  constexpr int kThreads = 6, kEach = 4;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The log ids are t × 100 + i, i.e. 0–3, 100–103, … 500–503. That gives 24 distinct ids,
        // which the later set check relies on.
        const auto reply = TcpExchange(server.Port(), Packet("tick", TypicalEvent(std::to_string(t * 100 + i))));
        if (reply && ResultOf(*reply) == 0) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach) << PrintToString(server.Exchanges());
  ASSERT_TRUE(server.WaitForEvents(kThreads * kEach, kPatience)) << PrintToString(server.Events());
  std::set<std::string> ids, keys;
  for (const auto& e : server.Events()) {
    ids.insert(e.log_id);
    // header[4] is the kes_key field, the wrapped session key sent with each packet.
    keys.insert(e.header[4].second);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach)) << PrintToString(server.Events());
  EXPECT_EQ(keys.size(), 1u);  // one session key per process
}

TEST_F(RoundTripTest, FramesThatDoNotDecodeAreRecordedWithTheirReason) {
  ReportServer server(ServerOptions(Reply::Ok()));
  const std::string good = Packet("x", {});
  std::string wrong_length = good;
  // Only byte 1 changes, so the frame keeps its size and its CR LF ending. The length check is
  // then the one expected to reject it.
  wrong_length[1] = static_cast<char>(wrong_length[1] + 1);
  const std::pair<std::string, std::string> cases[] = {
      {"", "frame shorter than 4 bytes"},
      {wrong_length, "frame length"},
      {good.substr(0, good.size() - 2) + "\n\n", "does not end in CR LF"},
  };
  for (const auto& [frame, reason] : cases) {
    const auto reply = TcpExchange(server.Port(), frame);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "");  // no session key, no reply frame
  }
  ASSERT_TRUE(server.WaitForExchanges(3, kPatience)) << PrintToString(server.Exchanges());
  // Each connection is served on its own, so the ledger may list them in any order.
  const auto exchanges = server.Exchanges();
  ASSERT_EQ(exchanges.size(), 3u) << PrintToString(exchanges);
  for (const auto& [frame, reason] : cases) {
    const bool recorded = std::any_of(exchanges.begin(), exchanges.end(), [&](const auto& e) {
      return e.error.find(reason) != std::string::npos;
    });
    EXPECT_TRUE(recorded) << reason << " in " << PrintToString(exchanges);
  }
  // A frame that fails to decode is recorded as an exchange, never as an event.
  EXPECT_TRUE(server.Events().empty()) << PrintToString(server.Events());
}

TEST_F(RoundTripTest, ADefaultKeyPairCarriesPacketsWhenCryptoApiFails) {
  ReportServer server(ServerOptions(Reply::Ok()));
  const auto dir = testing_support::FreshFolder("keys");
  std::ofstream(dir / "public.pem") << Keys().public_pem;
  const std::string default_key = "00112233aabbccdd";
  // The client is given this fixed default key and its wrapped text. Seeing them in the output and
  // the header shows the fallback path was taken.
  const std::string default_wrapped = RsaPublicEncrypt(Keys().public_pem, default_key);
  // The wrapped text length is pinned for the 1024-bit key made by Keys.
  ASSERT_EQ(default_wrapped.size(), 172u);
  const auto client = testing_support::BinPath("report_packet_client");
  const std::vector<std::string> args = {"--port", std::to_string(server.Port()), "--event", "offline",
                                         "--app-key", kAppKey, "--public-key", (dir / "public.pem").string(),
                                         "--default-key", default_key, "--default-wrapped", default_wrapped,
                                         "--param", "log_id=fallback"};

  // The machine's crypto API is made to fail when acquiring a context, which pushes the client
  // onto the default key.
  EditMachine([](nlohmann::json& d) { d["crypto_api"] = {{"acquire_context_error", 0x80090016}}; });
  const auto fallback = testing_support::RunProgram(client, args);
  ASSERT_EQ(fallback.exit_code, 0) << fallback.out << fallback.err;
  EXPECT_NE(fallback.out.find("key: " + default_key), std::string::npos) << fallback.out;
  EXPECT_NE(fallback.out.find("reply: result 0"), std::string::npos) << fallback.out;
  const auto entry = server.EventByLogId("fallback");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event.event_code, "offline");
  // The server received exactly the wrapped text passed on the command line.
  EXPECT_EQ(entry->header[4].second, default_wrapped);

  // With CryptoAPI back, a fresh process makes its own key.
  EditMachine([](nlohmann::json& d) { d.erase("crypto_api"); });
  // The same arguments are used, but with the crypto API working the printed key must differ from
  // the default one.
  const auto fresh = testing_support::RunProgram(client, args);
  ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
  EXPECT_EQ(fresh.out.find("key: " + default_key), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("reply: result 0"), std::string::npos) << fresh.out;
}

TEST_F(RoundTripTest, TheServerProgramWritesItsLedgerAndStopsOnSigterm) {
  const auto dir = testing_support::FreshFolder("server");
  std::ofstream(dir / "private.pem") << Keys().private_pem;
  const auto port_file = dir / "port", ledger = dir / "ledger.jsonl";
  testing_support::BackgroundProgram server(testing_support::BinPath("report_server"),
                                            {"--private-key", (dir / "private.pem").string(), "--reply", "fail",
                                             "--port-file", port_file.string(), "--ledger", ledger.string()});
  // The program writes its port file once it listens.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The loop polls every 5 ms until the port file appears or kPatience runs out.
  while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::filesystem::exists(port_file));
  int port = 0;
  std::ifstream(port_file) >> port;
  const auto reply = TcpExchange(static_cast<std::uint16_t>(port), Packet("cli", {{"log_id", "L1"}, {"v", "\xC3"}}));
  ASSERT_TRUE(reply);
  // The program was started with "--reply fail", so the result is -1.
  EXPECT_EQ(ResultOf(*reply), -1);
  // The ledger is read only after the process has exited with 0 on SIGTERM. The whole file is
  // parsed as one JSON value, so it must hold exactly this one event.
  server.Kill(SIGTERM);
  const auto result = server.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string line = testing_support::ReadHostFile(ledger);
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["log_id"], "L1");
  EXPECT_EQ(json["event_code"], "cli");
}

}  // namespace

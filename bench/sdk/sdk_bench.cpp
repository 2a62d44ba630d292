// Report throughput of the analytics client against a plain baseline, in one
// run on one emulated machine, both sending to the report-server stand-in on
// loopback:
//   sdk_bench [events, default 300]
// SDK: KestorClient::Report on the calling thread (queued events/s), then the
// transport stores, uploads and deletes them (uploaded events/s, from the
// first report until the store is empty). Baseline: per event MakePacket, an
// SQLite insert (WAL, synchronous FULL), one TCP exchange and the delete, in
// a plain loop. Prints both rates and their ratios.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/sdk/plain_sender.h"
#include "kestor_sdk/src/report/kestor_client.h"
#include "kestor_sdk/src/report/packet/make_packet.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "platform/machine.h"
#include "platform/win/files.h"
#include "tools/report_server/report_server.h"
#include "tools/report_server/server_crypto.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Converts a steady-clock span to fractional seconds for the rate arithmetic.
double Seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// The fields of a usage event besides the common ones.
ReportParams EventFields(int i) {
  // The index field makes each event's content distinct, so no two packets are identical.
  return {{"page", "main"}, {"card", "install"}, {"element", "btn_install"}, {"action", "click"},
          {"appid", "com.example.game"}, {"apptype", "1"}, {"channel_id", "3000"}, {"build_id", "20231108"},
          {"installer_version", "23.1.8.0"}, {"index", std::to_string(i)}};
}

ReportParams CommonFields() {
  // Seven named fields, then padding up to 19 entries.
  ReportParams p = {{"A3", "3f9c2e1a7b6d4c08e5f1a2b3c4d5e6f7"}, {"cpu", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz"},
                    {"gpu", "NVIDIA GeForce RTX 3070"}, {"os", "Windows 10 Pro 22H2 19045.3570"},
                    {"locale", "en-US"}, {"display", "2560x1440@144"}, {"memory", "34359738368"}};
  // The loop runs while the map is short, so with seven named fields it adds common_0 to
  // common_11; common_11, for example, gets value-87109 (11 × 7919).
  for (int i = 0; p.size() < 19; ++i) p["common_" + std::to_string(i)] = "value-" + std::to_string(i * 7919);
  return p;
}

// Blocks until the server has counted `events` events in total, or ten minutes pass; false means
// the count was not reached.
bool WaitFor(const report_server::ReportServer& server, std::size_t events) {
  return server.WaitForEvents(events, std::chrono::minutes(10));
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 through atoi.
  const int events = argc > 1 ? std::atoi(argv[1]) : 300;
  // A directory per process id, so runs going at the same time do not share a machine or a
  // database.
  const auto root = std::filesystem::temp_directory_path() / ("kelvars-sdk-bench-" + std::to_string(::getpid()));
  platform::Machine::Use(root / "machine");
  // The SDK's db_dir below names this directory inside the emulated machine.
  win::CreateDirectoryW(u"C:\\Bench", nullptr);

  // The SDK settings get the public key and the server gets the private one, so the server can
  // read what the SDK sends under that key.
  const auto keys = report_server::MakeRsaKeyPair(1024);
  ReportSettings settings = GetReportSettings();
  settings.server_public_key_pem = keys.public_pem;
  SetReportSettings(settings);
  report_server::ReportServer::Options options;
  options.private_key_pem = keys.private_pem;
  options.default_reply = report_server::Reply::Ok();
  report_server::ReportServer server(options);
  platform::EditDescription(root / "machine", [&](nlohmann::json& d) {
    // The emulated machine resolves the report host at port 8081 to this server's loopback port.
    d["network"]["hosts"][ReportServerHost() + ":8081"] = "127.0.0.1:" + std::to_string(server.Port());
    d["shell"]["browser"] = "record";
  });

  // The SDK.
  KestorConfig config;
  config.app_key = "BENCHAPPKEY00001";
  config.db_dir = "C:\\Bench";
  KestorClient::InitSDK(config);
  KestorClient::set_common_params(CommonFields());
  KestorClient::set_volatile_params({{"net", [] { return std::string("wifi"); }}});
  // One start time serves both SDK figures: queued ends when the Report loop returns, uploaded
  // when the server has every event.
  const auto start = clock_type::now();
  for (int i = 0; i < events; ++i) KestorClient::Report("page_click", EventFields(i));
  const double queued = Seconds(clock_type::now() - start);
  if (!WaitFor(server, static_cast<std::size_t>(events))) {
    std::fprintf(stderr, "the SDK's events did not all arrive\n");
    return 1;
  }
  const double uploaded = Seconds(clock_type::now() - start);
  // Stopping the transport keeps its threads out of the baseline's timing.
  TransportMgr::Instance().Stop();

  // The baseline.
  SQLite::Database db((root / "baseline.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // WAL with synchronous FULL, so every commit is synced to disk.
  db.exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
  db.exec("CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, event_code TEXT, content BLOB)");
  SQLite::Statement insert(db, "INSERT INTO events (event_code, content) VALUES (?, ?)");
  SQLite::Statement remove(db, "DELETE FROM events WHERE id = ?");
  // Built once, outside the timed loop.
  const ReportParams common = CommonFields();
  const auto baseline_start = clock_type::now();
  for (int i = 0; i < events; ++i) {
    PacketParams params = EventFields(i);
    // insert keeps existing keys, so on a duplicate name the event's own field wins.
    params.insert(common.begin(), common.end());
    // A distinct log_id for each baseline event.
    params["log_id"] = "BASELINE-" + std::to_string(i);
    std::string frame, reply;
    if (!MakePacket("page_click", params, &frame)) return 1;
    insert.bind(1, "page_click");
    insert.bind(2, frame.data(), static_cast<int>(frame.size()));
    insert.exec();
    insert.reset();
    // The row id of this insert, used to delete that row once the frame has been sent.
    const std::int64_t id = db.getLastInsertRowid();
    // Any failed exchange ends the run with status 1, with no rates printed.
    if (!sdk_bench::SendFrame(server.Port(), frame, &reply)) return 1;
    remove.bind(1, id);
    remove.exec();
    remove.reset();
  }
  const double baseline = Seconds(clock_type::now() - baseline_start);
  // The server's count is cumulative, so the target is the SDK's events plus the baseline's.
  if (!WaitFor(server, static_cast<std::size_t>(2 * events))) return 1;
  server.Stop();
  std::filesystem::remove_all(root);

  // Events over seconds; for example, 300 events queued in 0.1 s is 3000/s, and against a baseline
  // of 300 in 3 s (100/s) that prints a ratio of 30.00.
  const double queued_rate = events / queued, uploaded_rate = events / uploaded, baseline_rate = events / baseline;
  std::printf("events: %d, upload threads: %u\n", events, ThreadPool::PoolSize());
  std::printf("SDK queued:    %10.0f events/s (Report on the caller's thread)\n", queued_rate);
  std::printf("SDK uploaded:  %10.0f events/s (report to deleted from the store)\n", uploaded_rate);
  std::printf("baseline:      %10.0f events/s (MakePacket + SQLite insert + TCP exchange + delete)\n", baseline_rate);
  std::printf("ratio queued / baseline:   %.2f\n", queued_rate / baseline_rate);
  std::printf("ratio uploaded / baseline: %.2f\n", uploaded_rate / baseline_rate);
  return 0;
}

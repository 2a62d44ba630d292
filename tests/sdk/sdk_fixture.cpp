#include "tests/sdk/sdk_fixture.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <unistd.h>

#include <thread>

#include "kestor_sdk/src/report/report_settings.h"
#include "kestor_sdk/src/report/storage.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"
#include "kestor_sdk/src/report/utils/log/log.h"
#include "platform/win/files.h"

namespace sdk_test {

const report_server::KeyPair& Keys() {
  // The static is set once per process by the lambda, so every case and every caller sees the same
  // pair, and the report settings are written only on that first call; the pair is kept for the
  // rest of the process.
  static const auto* keys = [] {
    auto* k = new report_server::KeyPair(report_server::MakeRsaKeyPair(1024));
    ReportSettings settings = GetReportSettings();
    settings.app_key = kAppKey;
    settings.server_public_key_pem = k->public_pem;
    EXPECT_TRUE(SetReportSettings(settings));
    return k;
  }();
  return *keys;
}

std::filesystem::path PublicKeyFile() {
  // The process id in the name keeps test processes that run at the same time from sharing one key
  // file; the file is written once and then reused.
  const auto file = std::filesystem::path(KELVARS_TEST_TMP) / ("sdk-public-key-" + std::to_string(::getpid()) + ".pem");
  if (!std::filesystem::exists(file)) testing_support::WriteHostFile(file, Keys().public_pem);
  return file;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << "{id " << row.id << ", " << row.event_code << ", report_count " << row.report_count << ", running "
      << row.running << ", failed_time " << row.failed_time << "}";
}

// Checks `done` before the deadline, so a condition that already holds returns true even with a
// zero timeout; otherwise it rechecks every 5 ms and gives up once the deadline has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SdkTest::SetUp() {
  MachineTest::SetUp();
  // With the SDK log off, cases leave no log files of their own behind.
  Kestor::SetLogOff(true);
  // Called here so that the report settings carry kAppKey and the public key before any code in
  // the case reads them.
  Keys();
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\ProgramData\\Kelvars", nullptr) ||
              win::GetLastError() == win::ERROR_ALREADY_EXISTS);
  // Unlike the Kelvars folder, the db folder must not exist yet; the assertion fails if it does.
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\ProgramData\\Kelvars\\db", nullptr));
}

void SdkTest::TearDown() {
  if (server_) server_->Stop();
}

report_server::ReportServer& SdkTest::Serve(report_server::Reply reply,
                                            std::function<void(const report_server::LedgerEvent&)> on_event) {
  report_server::ReportServer::Options options;
  options.private_key_pem = Keys().private_pem;
  options.default_reply = std::move(reply);
  options.read_timeout = std::chrono::minutes(10);
  options.on_event = std::move(on_event);
  server_ = std::make_unique<report_server::ReportServer>(options);
  const std::uint16_t port = server_->Port();
  EditMachine([port](nlohmann::json& d) {
    d["network"]["hosts"][ReportServerHost() + ":8081"] = "127.0.0.1:" + std::to_string(port);
  });
  return *server_;
}

TransportTimings SdkTest::FastTimings() {
  TransportTimings t;
  t.pass_interval = std::chrono::milliseconds(20);
  t.load_interval = std::chrono::milliseconds(100);
  t.running_timeouts = kLongTimeouts;
  t.stopping_timeouts = {200000, 100};
  t.pool_size = 2;
  t.store_busy_timeout_ms = kLongStoreBusyWaitMs;
  return t;
}

KestorConfig SdkTest::Config() {
  KestorConfig c;
  c.app_key = kAppKey;
  c.db_dir = kDbDir;
  return c;
}

std::shared_ptr<KestorRequest> SdkTest::NewRequest(const std::string& log_id, const std::string& code,
                                                   std::int32_t upload_type) {
  const std::int64_t now = utils::NowMillis();
  // The event time in the params and the event_time field below both come from the same `now`, so
  // stored rows and loaded requests agree.
  ReportParams params = {{"event_code", code},  {"event_time", std::to_string(now)}, {"log_id", log_id},
                         {"log_version", "1.1.2.1"}, {"report_count", "0"}, {"seq", "0"}};
  auto request = std::make_shared<KestorRequest>(code, params, upload_type);
  request->event_time = now;
  return request;
}

std::filesystem::path SdkTest::DbFile(const std::string& app_key) const {
  // Each byte of the key becomes one UTF-16 unit, so the key is read as ASCII; kAppKey gives
  // kc_TESTAPPKEY000001_0e.db.
  return testing_support::HostPath(u"C:\\ProgramData\\Kelvars\\db\\kc_" + std::u16string(app_key.begin(), app_key.end()) +
                                   u"_0e.db");
}

std::vector<Row> SdkTest::Rows(const std::string& app_key) const {
  std::vector<Row> rows;
  const auto file = DbFile(app_key);
  if (!std::filesystem::exists(file)) return rows;
  // Read-only, but it still waits for a writer's lock, so a read taken during an SDK write does
  // not fail.
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY, kLongStoreBusyWaitMs);
  SQLite::Statement q(db,
                      "SELECT id, event_code, priority, report_count, event_time, event_content, "
                      "last_upload_failed_time, running FROM kestor_events ORDER BY id");
  while (q.executeStep()) {
    // The columns are read in the SELECT's order, which is also the order of Row's fields:
    // event_content fills content and last_upload_failed_time fills failed_time.
    rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                    q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getString(),
                    q.getColumn(6).getInt64(), q.getColumn(7).getInt64()});
  }
  return rows;
}

void SdkTest::ExecSql(const std::string& sql, const std::string& app_key) const {
  SQLite::Database db(DbFile(app_key).string(), SQLite::OPEN_READWRITE, kLongStoreBusyWaitMs);
  db.exec(sql);
}

}  // namespace sdk_test

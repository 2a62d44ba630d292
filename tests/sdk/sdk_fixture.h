// What the analytics SDK's tests share: a machine per case, the report-server
// stand-in reached under the real report host through the machine's name
// table, a key pair made for the run, quick transport timings and a reader
// of the request store's rows.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kestor_sdk/src/report/kestor_request.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/ui_driver.h"
#include "tools/report_server/report_server.h"
#include "tools/report_server/server_crypto.h"

namespace sdk_test {

constexpr char kAppKey[] = "TESTAPPKEY000001";
// The store's folder in the tests (made by SetUp).
constexpr char kDbDir[] = "C:\\ProgramData\\Kelvars\\db";

// A key pair made for this run; the program's report settings point at its
// public half (and carry kAppKey).
const report_server::KeyPair& Keys();
// The public key as a file, for programs started by the tests.
std::filesystem::path PublicKeyFile();

// Upload time-outs that no exchange with the stand-in comes near, however
// loaded the machine, for the cases that are not about the time-outs: with
// the product's own, a starved attempt fails and is sent again.
inline constexpr UploadTimeouts kLongTimeouts{60000000, 60000};
// A store statement's wait for another process's write that no case here
// outlasts on a loaded machine (none is about that wait running out).
inline constexpr int kLongStoreBusyWaitMs = 60000;

struct Row {
  std::int64_t id = 0;
  std::string event_code;
  std::int64_t priority = 0;
  std::int64_t report_count = 0;
  std::int64_t event_time = 0;
  std::string content;
  std::int64_t failed_time = 0;
  std::int64_t running = 0;
};
void PrintTo(const Row& row, std::ostream* os);

// Polls `done` until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = testing_support::kPatience);

class SdkTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the stand-in with this default reply (and `on_event` called for
  // each event as it arrives) and maps the report host's port 8081 to it. A
  // stalled reply lasts until the client gives up or the case ends.
  report_server::ReportServer& Serve(report_server::Reply reply = report_server::Reply::Empty(),
                                     std::function<void(const report_server::LedgerEvent&)> on_event = nullptr);
  // Short pauses, so that the steps of a case follow each other quickly, and
  // long upload time-outs (the cases about them set their own).
  static TransportTimings FastTimings();
  static KestorConfig Config();
  // A request as KestorClient::Report would make it (upload type 1).
  static std::shared_ptr<KestorRequest> NewRequest(const std::string& log_id, const std::string& code = "kestor_test",
                                                   std::int32_t upload_type = 1);

  std::filesystem::path DbFile(const std::string& app_key = kAppKey) const;
  // Every row of the store, by id; empty when the file does not exist.
  std::vector<Row> Rows(const std::string& app_key = kAppKey) const;
  // Runs SQL on the store file directly (to age or damage rows).
  void ExecSql(const std::string& sql, const std::string& app_key = kAppKey) const;

  std::unique_ptr<report_server::ReportServer> server_;
};

}  // namespace sdk_test

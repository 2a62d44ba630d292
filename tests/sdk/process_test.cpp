// The client in processes of its own (tools/kestor_report): its log beside
// the program in debug mode and none outside it, and several processes on one
// request store, one of them killed while it uploads.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>

#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "tests/sdk/sdk_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace sdk_test;
using namespace std::chrono_literals;
using report_server::Reply;
using testing::PrintToString;
using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::kPatience;
using testing_support::ProgramResult;
using testing_support::ReadHostFile;
using testing_support::RunProgram;

// Arguments that keep the program's time-outs and pauses out of a case's
// verdict on a loaded machine: uploads that no exchange with the stand-in
// outlasts, a stop that waits for them, and no load of stored rows during a
// short run. Every run waits as long as it takes for another process's
// write to the store.
const std::string kLongUploads =
    std::to_string(kLongTimeouts.connect_us) + "," + std::to_string(kLongTimeouts.receive_ms);
const std::string kLongStop = std::to_string(std::chrono::milliseconds(kPatience).count());
constexpr char kNoLoad[] = "3600000";

class ProcessTest : public SdkTest {
 protected:
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--public-key", PublicKeyFile().string(), "--app-key", kAppKey, "--db-dir", kDbDir,
                                     "--store-busy-wait", std::to_string(kLongStoreBusyWaitMs)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  ProgramResult Run(const std::vector<std::string>& extra,
                    const std::filesystem::path& program = BinPath("kestor_report")) const {
    return RunProgram(program, Args(extra));
  }
  // A copy of the program in a folder of its own, where its log goes.
  std::filesystem::path ProgramCopy() const {
    const auto folder = testing_support::FreshFolder("program");
    const auto copy = folder / "kestor_report";
    std::filesystem::copy_file(BinPath("kestor_report"), copy);
    return copy;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(ProcessTest, DebugModeKeepsTheLogBesideTheProgramAndUsesTheDebugKey) {
  auto& server = Serve(Reply::Ok());
  const auto program = ProgramCopy();
  const auto log = program.parent_path() / "kestor_report.log";
  BackgroundProgram reporter(program, Args({"--debug", "--events", "2", "--upload-timeouts", kLongUploads, "--hold"}));
  ASSERT_TRUE(reporter.WaitForOutput("reported 2", kPatience)) << reporter.Output();
  ASSERT_TRUE(server.WaitForEvents(2, kPatience)) << PrintToString(server.Events());
  // The log's end drops records still queued then, so the results are in the
  // file before the program stops.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = ReadHostFile(log);
    std::size_t succeeded = 0;
    for (auto at = text.find("Request_Succeed"); at != std::string::npos; at = text.find("Request_Succeed", at + 1))
      ++succeeded;
    return succeeded == 2;
  })) << ReadHostFile(log);
  reporter.Kill(SIGTERM);
  const auto r = reporter.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& e : server.Events()) EXPECT_EQ(e.app_key, "TRACEMODEPIN7788");
  EXPECT_TRUE(std::filesystem::exists(DbFile("TRACEMODEPIN7788")));
  EXPECT_FALSE(std::filesystem::exists(DbFile()));

  const auto lines = Lines(ReadHostFile(log));
  ASSERT_GE(lines.size(), 3u);
  const std::string time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})";
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(time + R"( \[tid=\d+\]\[Info\]\[log\.cpp:Kestor::Logger::Start@:88\] Start\.\.\.)")))
      << lines.front();
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(time + " End\\.\\.\\."))) << lines.back();
  const std::string all = ReadHostFile(log);
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(\[Info\]\[kestor_client\.cpp:KestorClient::InitSDK@:\d+\] sdk init debug:true, db path:C:\\ProgramData\\Kelvars\\db\r\n)")));
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(KestorClient::set_common_params@:\d+\] Live Debug Device Id: [0-9a-f]{32}\r\n)")));
  const std::string log_id = server.Events()[0].log_id;
  EXPECT_NE(all.find("[kestor_sdk/src/report/utils/kestorutils:utils::LogRequest@:42] Run_Request, event_code=kestor_test, log_id=" +
                     log_id + ", event_time="),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(all, std::regex("Request_Succeed, event_code=kestor_test, log_id=" + log_id +
                                                R"(, event_time=\d+, report_count=1\r\n)")));
}

TEST_F(ProcessTest, OutsideDebugModeNoLogFileIsMade) {
  auto& server = Serve(Reply::Failed());
  const auto program = ProgramCopy();
  const auto r = Run({"--events", "1", "--stop-timeout", kLongStop, "--upload-timeouts", kLongUploads}, program);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(server.WaitForEvents(3, kPatience)) << PrintToString(server.Events());
  EXPECT_FALSE(std::filesystem::exists(program.parent_path() / "kestor_report.log"));
  EXPECT_EQ(Rows().size(), 1u) << PrintToString(Rows());
}

TEST_F(ProcessTest, RowsOfAnEndedProcessAreReleasedButNotThoseOfALiveOne) {
  auto& server = Serve(Reply::Stall());
  // Its uploads outlast the case: a failed one would be sent again, and the
  // third failure would release its row.
  BackgroundProgram uploader(BinPath("kestor_report"),
                             Args({"--events", "2", "--upload-timeouts", kLongUploads, "--hold"}));
  ASSERT_TRUE(uploader.WaitForOutput("reported 2", kPatience)) << uploader.Output();
  // Both rows are in flight, marked running.
  ASSERT_TRUE(server.WaitForEvents(2, kPatience)) << PrintToString(server.Events());
  ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 2; })) << PrintToString(Rows());

  auto second = Run({"--events", "0", "--load-interval", kNoLoad});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  for (const auto& row : Rows()) EXPECT_EQ(row.running, 1) << "released while their process runs";

  uploader.Kill(SIGKILL);
  uploader.Wait();
  // The store's mutex goes with the last process that held it (the host may
  // take a moment after the exit to let go of it).
  ASSERT_TRUE(WaitUntil([] {
    const win::HANDLE h = win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, (std::string("TKestorClient_") + kAppKey).c_str());
    if (h == nullptr) return true;
    win::CloseHandle(h);
    return false;
  }));
  auto third = Run({"--events", "0", "--load-interval", kNoLoad});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u) << PrintToString(rows);
  for (const auto& row : rows) EXPECT_EQ(row.running, 0) << PrintToString(rows);
}

TEST_F(ProcessTest, ProcessesSharingTheStoreLoseNothing) {
  auto& server = Serve(Reply::Failed());
  // Each process makes its three attempts per event before its stop returns,
  // and loads none of the others' rows.
  std::vector<std::unique_ptr<BackgroundProgram>> programs;
  for (int i = 0; i < 3; ++i) {
    programs.push_back(std::make_unique<BackgroundProgram>(
        BinPath("kestor_report"),
        Args({"--events", "20", "--stop-timeout", kLongStop, "--upload-timeouts", kLongUploads, "--load-interval",
              kNoLoad, "--code", "proc" + std::to_string(i)})));
  }
  for (auto& p : programs) {
    const auto r = p->Wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 60u) << PrintToString(rows);
  for (const auto& row : rows) {
    EXPECT_EQ(row.report_count, 3) << PrintToString(row);
    EXPECT_EQ(row.running, 0) << PrintToString(row);
  }
  EXPECT_EQ(server.Events().size(), 180u) << PrintToString(server.Events());

  // A later process sends them all once the server takes them.
  server.SetDefaultReply(Reply::Ok());
  BackgroundProgram later(
      BinPath("kestor_report"),
      Args({"--events", "0", "--load-interval", "100", "--upload-timeouts", kLongUploads, "--hold"}));
  ASSERT_TRUE(later.WaitForOutput("reported 0", kPatience)) << later.Output();
  EXPECT_TRUE(WaitUntil([&] { return Rows().empty(); })) << PrintToString(Rows());
  later.Kill(SIGTERM);
  const auto r = later.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("stopped"), std::string::npos);
  std::set<std::string> sent_again;
  for (const auto& e : server.Events())
    if (e.event.Param("report_count") == "3") sent_again.insert(e.log_id);
  EXPECT_EQ(sent_again.size(), 60u) << PrintToString(server.Events());
}

}  // namespace

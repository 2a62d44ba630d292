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
using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::ProgramResult;
using testing_support::ReadHostFile;
using testing_support::RunProgram;

class ProcessTest : public SdkTest {
 protected:
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--public-key", PublicKeyFile().string(), "--app-key", kAppKey, "--db-dir", kDbDir};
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
  const auto r = Run({"--debug", "--events", "2"}, program);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(server.WaitForEvents(2, 10s));
  for (const auto& e : server.Events()) EXPECT_EQ(e.app_key, "TRACEMODEPIN7788");
  EXPECT_TRUE(std::filesystem::exists(DbFile("TRACEMODEPIN7788")));
  EXPECT_FALSE(std::filesystem::exists(DbFile()));

  const auto lines = Lines(ReadHostFile(program.parent_path() / "kestor_report.log"));
  ASSERT_GE(lines.size(), 3u);
  const std::string time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})";
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(time + R"( \[tid=\d+\]\[Info\]\[log\.cpp:Kestor::Logger::Start@:88\] Start\.\.\.)")))
      << lines.front();
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(time + " End\\.\\.\\."))) << lines.back();
  const std::string all = ReadHostFile(program.parent_path() / "kestor_report.log");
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
  const auto r = Run({"--events", "1", "--stop-timeout", "5000"}, program);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(server.WaitForEvents(3, 10s));
  EXPECT_FALSE(std::filesystem::exists(program.parent_path() / "kestor_report.log"));
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(ProcessTest, RowsOfAnEndedProcessAreReleasedButNotThoseOfALiveOne) {
  auto& server = Serve(Reply::Stall());
  BackgroundProgram uploader(BinPath("kestor_report"), Args({"--events", "2", "--hold"}));
  ASSERT_TRUE(uploader.WaitForOutput("reported 2"));
  ASSERT_TRUE(server.WaitForEvents(2, 10s));  // both rows are in flight, marked running
  ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 2; }));

  auto second = Run({"--events", "0"});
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
  auto third = Run({"--events", "0"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.running, 0);
}

TEST_F(ProcessTest, ProcessesSharingTheStoreLoseNothing) {
  auto& server = Serve(Reply::Failed());
  std::vector<std::unique_ptr<BackgroundProgram>> programs;
  for (int i = 0; i < 3; ++i) {
    programs.push_back(std::make_unique<BackgroundProgram>(
        BinPath("kestor_report"), Args({"--events", "20", "--stop-timeout", "20000", "--code", "proc" + std::to_string(i)})));
  }
  for (auto& p : programs) {
    const auto r = p->Wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 60u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.report_count, 3);
    EXPECT_EQ(row.running, 0);
  }
  EXPECT_EQ(server.Events().size(), 180u);

  // A later process sends them all once the server takes them.
  server.SetDefaultReply(Reply::Ok());
  BackgroundProgram later(BinPath("kestor_report"), Args({"--events", "0", "--load-interval", "100", "--hold"}));
  ASSERT_TRUE(later.WaitForOutput("reported 0"));
  EXPECT_TRUE(WaitUntil([&] { return Rows().empty(); }, 60s));
  later.Kill(SIGTERM);
  const auto r = later.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("stopped"), std::string::npos);
  std::set<std::string> sent_again;
  for (const auto& e : server.Events())
    if (e.event.Param("report_count") == "3") sent_again.insert(e.log_id);
  EXPECT_EQ(sent_again.size(), 60u);
}

}  // namespace

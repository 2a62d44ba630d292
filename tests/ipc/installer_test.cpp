// The installer itself receives the store's message 50001 and runs the
// handler that start-up registered. The install window does not exist yet,
// so the test holds the installer where the window's loop will run, and the
// handler's stand-in records the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/trace.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::RunProgram;

class InstallerIpcTest : public testing_support::MachineTest {
 protected:
  win::HANDLE Semaphore(const char16_t* name, win::LONG initial = 0) {
    win::HANDLE h = win::CreateSemaphoreW(nullptr, initial, 100, name);
    held_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (win::HANDLE h : held_) win::CloseHandle(h);
  }
  std::vector<win::HANDLE> held_;

  // Holds the installer where the install window's loop will run (start-up is
  // done: the receive task runs and message 50001 has its handler), and
  // counts the handler's runs on `handled`.
  void HoldTheInstallerAtItsWindow() {
    window_open_ = Semaphore(u"Global\\test-window-open");
    window_close_ = Semaphore(u"Global\\test-window-close");
    handled_ = Semaphore(u"Global\\test-handled");
    Semaphore(u"Global\\test-handled-go", 100);  // the handler is not held, only seen
    EditMachine([](nlohmann::json& d) {
      d["system"]["hold_at_call"] = {
          {{"call", "not built yet: InstallMainWnd::Begin"},
           {"entered", "Global\\test-window-open"},
           {"release", "Global\\test-window-close"}},
          {{"call", "not built yet: HandleAppNotify"},
           {"entered", "Global\\test-handled"},
           {"release", "Global\\test-handled-go"}},
      };
    });
  }
  win::HANDLE window_open_ = nullptr, window_close_ = nullptr, handled_ = nullptr;
};

TEST_F(InstallerIpcTest, TheInstallerRunsTheHandlerOfMessage50001FromTheStore) {
  HoldTheInstallerAtItsWindow();
  BackgroundProgram installer(BinPath("VederozIrorurivo.exe"), {});
  ASSERT_EQ(win::WaitForSingleObject(window_open_, 30000), win::WAIT_OBJECT_0) << installer.Wait().err;
  const auto sent = RunProgram(BinPath("ipc_sender"), {"--state", "app_downloading", "--progress", "0.5"});
  EXPECT_EQ(sent.out, "sent 1\n") << sent.err;
  EXPECT_EQ(win::WaitForSingleObject(handled_, 30000), win::WAIT_OBJECT_0);
  win::ReleaseSemaphore(window_close_, 1, nullptr);
  const auto r = installer.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);

  const std::vector<std::string> calls = platform::RecordedCalls(static_cast<unsigned>(installer.pid()));
  const std::string handler_call =
      R"(not built yet: HandleAppNotify {"is_installing_engine":false,"progress":"0.5","state":"app_downloading"})";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), handler_call), 1) << testing::PrintToString(calls);
  for (const std::string& line : calls) EXPECT_EQ(line.find("ipc::IpcManager"), std::string::npos) << line;
}

TEST_F(InstallerIpcTest, TheStoreStandInReportsTheScriptedProgressOfTheAppItInstalls) {
  HoldTheInstallerAtItsWindow();
  const nlohmann::json progress = nlohmann::json::array({
      {{"state", "app_downloading"}, {"progress", "0.25"}, {"is_installing_engine", false}},
      {{"state", "app_install_complete"}, {"progress", "1"}, {"is_installing_engine", false}},
  });
  EditMachine([&](nlohmann::json& d) { d["store_standin"] = {{"app_progress", progress}}; });
  BackgroundProgram installer(BinPath("VederozIrorurivo.exe"), {});
  ASSERT_EQ(win::WaitForSingleObject(window_open_, 30000), win::WAIT_OBJECT_0) << installer.Wait().err;
  // Started plainly, the store reports nothing; asked to install an app, it reports its progress.
  EXPECT_EQ(RunProgram(BinPath("VorovurUrive.exe"), {"--from", "12"}).exit_code, 0);
  const auto store = RunProgram(BinPath("VorovurUrive.exe"),
                                {"--from", "12", "--pseudo-protocol", "kelvars://app/installAndNoticeDownloader?pkg=x"});
  EXPECT_EQ(store.exit_code, 0);
  EXPECT_EQ(store.err, "");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(win::WaitForSingleObject(handled_, 30000), win::WAIT_OBJECT_0);
  win::ReleaseSemaphore(window_close_, 1, nullptr);
  EXPECT_EQ(installer.Wait().exit_code, 0);

  std::multiset<std::string> handled;
  for (const std::string& line : platform::RecordedCalls(static_cast<unsigned>(installer.pid())))
    if (line.rfind("not built yet: HandleAppNotify ", 0) == 0) handled.insert(line.substr(31));
  EXPECT_EQ(handled, (std::multiset<std::string>{progress[0].dump(), progress[1].dump()}));
}

}  // namespace

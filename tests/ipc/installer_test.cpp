// The installer itself receives the store's message 50001 and runs the
// handler that start-up registered. The install window does not exist yet,
// so the test holds the installer where the window's loop will run, and the
// handler's stand-in records the message.
#include <gtest/gtest.h>

#include <algorithm>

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
};

TEST_F(InstallerIpcTest, TheInstallerRunsTheHandlerOfMessage50001FromTheStore) {
  win::HANDLE window_open = Semaphore(u"Global\\test-window-open");
  win::HANDLE window_close = Semaphore(u"Global\\test-window-close");
  win::HANDLE handled = Semaphore(u"Global\\test-handled");
  Semaphore(u"Global\\test-handled-go", 100);  // the handler is not held, only seen
  EditMachine([](nlohmann::json& d) {
    d["system"]["hold_at_call"] = {
        {{"call", "not built yet: InstallMainWnd::Begin"},
         {"entered", "Global\\test-window-open"},
         {"release", "Global\\test-window-close"}},
        {{"call", "not built yet: HandleAppNotify"}, {"entered", "Global\\test-handled"}, {"release", "Global\\test-handled-go"}},
    };
  });

  BackgroundProgram installer(BinPath("VederozIrorurivo.exe"), {});
  ASSERT_EQ(win::WaitForSingleObject(window_open, 30000), win::WAIT_OBJECT_0) << installer.Wait().err;
  // Start-up is done: the receive task runs and message 50001 has its handler.
  const auto sent = RunProgram(BinPath("ipc_sender"), {"--state", "app_downloading", "--progress", "0.5"});
  EXPECT_EQ(sent.out, "sent 1\n") << sent.err;
  EXPECT_EQ(win::WaitForSingleObject(handled, 30000), win::WAIT_OBJECT_0);
  win::ReleaseSemaphore(window_close, 1, nullptr);
  const auto r = installer.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);

  const std::vector<std::string> calls = platform::RecordedCalls(static_cast<unsigned>(installer.pid()));
  const std::string handler_call =
      R"(not built yet: HandleAppNotify {"is_installing_engine":false,"progress":"0.5","state":"app_downloading"})";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), handler_call), 1) << testing::PrintToString(calls);
  for (const std::string& line : calls) EXPECT_EQ(line.find("ipc::IpcManager"), std::string::npos) << line;
}

}  // namespace

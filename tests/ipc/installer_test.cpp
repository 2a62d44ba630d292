// The installer itself receives the store's message 50001 and runs the
// handler that start-up registered, which hands the app's progress to the
// install window (followed here through the window's published state).
#include <gtest/gtest.h>

#include "tests/ipc/peers.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::RunProgram;
using testing_support::UiWindow;

using InstallerIpcTest = testing_support::MachineTest;

// An installer under a sanitizer on a busy machine can take tens of seconds to
// open its window or to act on a message.
constexpr auto kPatient = ipc_test::kPeerPatience;

std::string Label(const nlohmann::json& state) {
  return state["controls"]["installing_precent_label"].value("text", "");
}

TEST_F(InstallerIpcTest, TheInstallerRunsTheHandlerOfMessage50001FromTheStore) {
  BackgroundProgram installer(BinPath("VederozIrorurivo.exe"), {});
  const UiWindow window(installer.pid(), "kelvars_install");
  window.Await(nullptr, kPatient);
  const auto sent = ipc_test::RunSender({"--state", "app_install_start", "--progress", "0.5"});
  EXPECT_EQ(sent.out, "sent 1\n") << sent.err;
  window.Await([](const nlohmann::json& s) { return Label(s) == "正在安装，请稍后..."; }, kPatient);
  // A message without its keys changes nothing; the store's exit closes the window.
  EXPECT_EQ(ipc_test::RunSender({"--data", R"({"state":"kelvars_store_exit"})"}).out, "sent 1\n");
  EXPECT_EQ(ipc_test::RunSender({"--state", "app_installing", "--progress", "1", "--engine"}).out, "sent 1\n");
  window.Await([](const nlohmann::json& s) { return Label(s) == "正在安装虚拟化组件，请稍后..."; }, kPatient);
  EXPECT_EQ(window.State()["state"], "open");
  EXPECT_EQ(ipc_test::RunSender({"--state", "kelvars_store_exit", "--progress", "1"}).out, "sent 1\n");
  const auto r = installer.Wait(ipc_test::kPeerEnd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(window.State()["close_code"], 1);
}

TEST_F(InstallerIpcTest, TheStoreStandInReportsTheScriptedProgressOfTheAppItInstalls) {
  // Each message runs on a thread of its own, so one at a time keeps their order.
  const nlohmann::json progress = nlohmann::json::array({
      {{"state", "app_install_start"}, {"progress", "0.25"}, {"is_installing_engine", true}},
  });
  EditMachine([&](nlohmann::json& d) {
    d["store_standin"] = {{"app_progress", progress}, {"timeout_ms", ipc_test::kPeerPatience.count()}};
  });
  BackgroundProgram installer(BinPath("VederozIrorurivo.exe"), {});
  const UiWindow window(installer.pid(), "kelvars_install");
  window.Await(nullptr, kPatient);
  // Started plainly, the store reports nothing; asked to install an app, it reports its progress.
  EXPECT_EQ(RunProgram(BinPath("VorovurUrive.exe"), {"--from", "12"}).exit_code, 0);
  EXPECT_EQ(window.State()["state"], "open");
  const auto store = RunProgram(BinPath("VorovurUrive.exe"),
                                {"--from", "12", "--pseudo-protocol", "kelvars://app/installAndNoticeDownloader?pkg=x"});
  EXPECT_EQ(store.exit_code, 0);
  EXPECT_EQ(store.err, "");
  window.Await([](const nlohmann::json& s) { return Label(s) == "正在安装虚拟化组件，请稍后..."; }, kPatient);
  EXPECT_EQ(ipc_test::RunSender({"--state", "kelvars_store_exit", "--progress", "1"}).out, "sent 1\n");
  EXPECT_EQ(installer.Wait(ipc_test::kPeerEnd).exit_code, 0);
  EXPECT_EQ(window.State()["close_code"], 1);
}

}  // namespace

// With an app of install priority 1, the window hands the app to the store
// once the runtime is in, then follows the store's messages 50001 and the
// store's process.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/windows/windows_fixture.h"
#include "tools/store_standins/record.h"

namespace {

using namespace windows_test;
using testing_support::BinPath;
using testing_support::RunProgram;
using testing_support::UiWindow;

const std::string kAppConfig = nlohmann::json({{"channel_id", 4321},
                                               {"app_id", "com.kelvars.game"},
                                               {"app_type", 1},
                                               {"display_name", "星际游戏"},
                                               {"install_priority", 1}})
                                   .dump();

// Sends message 50001 as the store does.
void StoreSays(const std::string& state, const std::string& progress, bool engine = false) {
  std::vector<std::string> args = {"--state", state, "--progress", progress};
  if (engine) args.push_back("--engine");
  const auto r = RunProgram(BinPath("ipc_sender"), args);
  EXPECT_EQ(r.out, "sent 1\n") << r.err;
}

auto ControlIsValue(int value) {
  return [=](const nlohmann::json& s) { return s["controls"]["installing_progress"]["value"] == value; };
}

auto LabelIs(const std::string& text) {
  return [=](const nlohmann::json& s) { return TextOf(s, "installing_precent_label") == text; };
}

TEST_F(WindowsTest, StoreMessagesMoveTheWindowOnToTheApp) {
  ServeSamples();
  // The store keeps running while the test speaks for it, however slowly
  // (the test ends it): once it is gone the window would complete on its own.
  EditMachine([](nlohmann::json& d) {
    d["store_standin"] = {{"linger_ms", testing_support::kProgramPatience.count()}};
  });
  Start({"--skip-user-config", "1"}, kAppConfig);
  const UiWindow main = Window(kMainClass);
  nlohmann::json s = main.Await();
  EXPECT_EQ(TextOf(s, "app_install_tips_label"), "安装墨岚云匣，在电脑端使用星际游戏");

  // The runtime fills 18 of the bar; then the store is asked to install the app.
  const auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u) << nlohmann::json(starts).dump();
  const std::string url = starts[0]["args"][3];
  EXPECT_EQ(url.rfind("kelvars://app/installAndNoticeDownloader?vmo_downloader_channel_id=4321&pkgname=com.kelvars.game"
                      "&gameType=1",
                      0),
            0u)
      << url;
  s = main.Await(ControlIsValue(18));
  EXPECT_TRUE(Shown(s, "installing_card"));

  StoreSays("app_downloading", "0.5");
  s = main.Await(LabelIs("59.00% 正在下载星际游戏，请稍后..."));
  EXPECT_EQ(s["controls"]["installing_progress"]["value"], 59);
  StoreSays("app_downloading", "not a number");
  StoreSays("app_downloading", "1");
  s = main.Await(LabelIs("100.00% 正在下载星际游戏，请稍后..."));
  EXPECT_EQ(s["controls"]["installing_progress"]["value"], 100);
  StoreSays("app_download_complete", "1");
  main.Await(LabelIs("正在启动虚拟化组件，请稍后..."));
  StoreSays("app_installing", "1", true);
  main.Await(LabelIs("正在安装虚拟化组件，请稍后..."));
  StoreSays("app_install_start", "1");
  main.Await(LabelIs("正在安装星际游戏，请稍后..."));

  StoreSays("app_install_complete", "1");
  s = main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card"); });
  EXPECT_FALSE(Shown(s, "installing_card"));
  EXPECT_TRUE(Shown(s, "app_logo_card"));
  EXPECT_EQ(TextOf(s, "complete_btn"), "立即打开");
  EXPECT_EQ(TextOf(s, "app_install_tips_label"), "点击立即打开，自动为您打开星际游戏");
  StoreSays("app_install_complete", "1");  // changes nothing

  // The store's own exit closes the window, and the program ends. (The
  // stand-in is ended first: it holds the installer's output open.)
  ::kill(starts[0]["pid"].get<int>(), SIGKILL);
  StoreSays("kelvars_store_exit", "1");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(main.State()["close_code"], 1);
  EXPECT_EQ(TextOf(main.State(), "complete_btn"), "立即打开");
}

TEST_F(WindowsTest, WhenTheStoreIsGoneTheWindowCompletesOnItsOwn) {
  ServeSamples();
  EditMachine([](nlohmann::json& d) {
    d["store_standin"] = {
        {"app_progress", {{{"state", "app_downloading"}, {"progress", "0"}, {"is_installing_engine", false}}}},
        {"linger_ms", 500}};
  });
  Start({"--skip-user-config", "1"}, kAppConfig);
  const UiWindow main = Window(kMainClass);
  main.Await(LabelIs("18.00% 正在下载星际游戏，请稍后..."), testing_support::kProgramPatience);
  // The watcher looks every 5 s (100 ms here) and finds no store once it ended.
  nlohmann::json s = main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card"); });
  EXPECT_EQ(TextOf(s, "complete_btn"), "安装完成");
  EXPECT_EQ(TextOf(s, "app_install_tips_label"), "安装墨岚云匣，在电脑端使用星际游戏");

  // Quitting now: the content names the app no more (the priority is 0).
  EXPECT_EQ(main.Click("close_btn"), "running");
  const UiWindow box = Window(kBoxClass);
  EXPECT_EQ(TextOf(box.Await(), "content_label"), "确定要退出安装墨岚云匣程序吗？");
  EXPECT_EQ(box.Click("confirm_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(AwaitEvent("dt_clck", "quit_install_card", "confirm_btn", {{"source_card_id", "install_complete_card"}}));
}

TEST_F(WindowsTest, AppPriorityTwoCompletesWithoutTheStore) {
  ServeSamples();
  nlohmann::json config = nlohmann::json::parse(kAppConfig);
  config["install_priority"] = 2;
  Start({"--skip-user-config", "1"}, config.dump());
  const UiWindow main = Window(kMainClass);
  nlohmann::json s = main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card"); },
                                testing_support::kProgramPatience);
  // A share of 0.18 for any priority but 0, so the runtime's bar ends at 18.
  EXPECT_EQ(s["controls"]["installing_progress"]["value"], 18);
  EXPECT_EQ(TextOf(s, "complete_btn"), "安装完成");
  EXPECT_TRUE(StoreStarts(0, false).empty()) << nlohmann::json(StoreStarts(0, false)).dump();
  EXPECT_EQ(main.Click("complete_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  const auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u) << nlohmann::json(starts).dump();
  EXPECT_NE(starts[0]["args"][3].get<std::string>().find("kelvars://app/callAppAutoAdaptiveEnv?"), std::string::npos);
}

}  // namespace

// The main install window of the real installer (install mode 0): its cards,
// the user's choices, installations against the local service, errors,
// leaving it, and the message box of a second installer.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "tests/windows/windows_fixture.h"
#include "tools/store_standins/record.h"

namespace {

using namespace windows_test;
using testing_support::UiWindow;

constexpr std::uint64_t GiB = 1ull << 30;

// Width and height from a PNG's header; zeros when it is none.
std::pair<std::uint32_t, std::uint32_t> PictureSize(const std::filesystem::path& png) {
  const std::string b = testing_support::ReadHostFile(png);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto word = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
  };
  return {word(16), word(20)};
}

nlohmann::json Disk(unsigned device, bool solid) {
  return {{"type", 3},
          {"device_number", device},
          {"free_bytes", 100 * GiB},
          {"trim", solid},
          {"seek_penalty", !solid},
          {"rotation_rate", solid ? 1 : 7200}};
}


TEST_F(WindowsTest, StartCardChoicesAndLeavingTheWindow) {
  Start();
  const UiWindow main = Window(kMainClass);
  nlohmann::json s = main.Await();
  EXPECT_EQ(s["title"], "墨岚云匣");
  EXPECT_EQ(s["size"], nlohmann::json({664, 480}));
  EXPECT_EQ(s["icon"], 101);
  EXPECT_EQ(s["style"], 0x96C80000u);
  EXPECT_TRUE(s["centered"]);
  for (const char* shown : {"main_card", "mini_btn", "close_btn", "main_logo_card", "install_start_card"})
    EXPECT_TRUE(Shown(s, shown)) << shown;
  for (const char* hidden : {"app_logo_card", "carousel_card_0", "carousel_card_1", "custom_install_card",
                             "installing_card", "install_complete_card"})
    EXPECT_FALSE(Shown(s, hidden)) << hidden;
  EXPECT_FALSE(s["controls"]["install_btn"]["enabled"]);
  EXPECT_EQ(s["controls"]["install_btn"]["textcolor"], "0xFFA9A9A9");
  EXPECT_EQ(s["controls"]["install_btn"]["normalimage"], "img/main_btn_disable.png");
  EXPECT_FALSE(s["controls"]["authorize_option"]["selected"]);
  for (const char* box : {"start_menu_option", "desktop_link_option", "auto_start_option"})
    EXPECT_TRUE(s["controls"][box]["selected"]) << box;
  EXPECT_EQ(TextOf(s, "install_path_edit"), "C:\\Program Files\\Morvane\\Kelvars");
  EXPECT_TRUE(AwaitEvent("dt_imp", "install_start_card", "install_btn"));

  // Nothing to click before the terms are accepted; ticking enables the button, unticking disables it.
  EXPECT_EQ(main.Click("install_btn"), "disabled");
  EXPECT_EQ(main.Click("authorize_option"), "ok");
  s = main.State();
  EXPECT_TRUE(s["controls"]["authorize_option"]["selected"]);
  EXPECT_TRUE(s["controls"]["install_btn"]["enabled"]);
  EXPECT_EQ(s["controls"]["install_btn"]["textcolor"], "0xFFFFFFFF");
  EXPECT_EQ(s["controls"]["install_btn"]["normalimage"], "img/main_btn_normal.png");
  EXPECT_EQ(s["controls"]["install_btn"]["hotimage"], "img/main_btn_hover.png");
  EXPECT_EQ(main.Click("authorize_option"), "ok");
  EXPECT_FALSE(main.State()["controls"]["install_btn"]["enabled"]);

  // The custom panel opens and closes with the arrow or its label.
  EXPECT_EQ(PictureSize(main.AwaitPicture()), std::make_pair(664u, 480u));
  EXPECT_EQ(main.Click("expand_btn"), "ok");
  s = main.State();
  EXPECT_EQ(s["size"], nlohmann::json({664, 580}));
  EXPECT_EQ(PictureSize(main.AwaitPicture()), std::make_pair(664u, 580u));  // the window's picture grows with it
  EXPECT_TRUE(Shown(s, "custom_install_card"));
  EXPECT_EQ(s["controls"]["main_card"]["bkimage"], "img/bkg_custom_install.png");
  EXPECT_EQ(s["controls"]["expand_btn"]["normalimage"], "img/expand_up_btn_normal.png");
  EXPECT_EQ(s["controls"]["expand_btn"]["pushedimage"], "img/expand_up_btn_hover.png");
  EXPECT_EQ(main.Click("expand_label"), "ok");
  s = main.State();
  EXPECT_EQ(s["size"], nlohmann::json({664, 480}));
  EXPECT_FALSE(Shown(s, "custom_install_card"));
  EXPECT_EQ(s["controls"]["expand_btn"]["normalimage"], "img/expand_down_btn_normal.png");
  EXPECT_EQ(s["controls"]["main_card"]["bkimage"], "img/bkg_main.png");

  // The two links open their pages; minimising.
  EXPECT_EQ(main.Click("agreement_label"), "ok");
  EXPECT_EQ(main.Click("policy_label"), "ok");
  EXPECT_TRUE(AwaitCall("shell32.ShellExecuteExW open https://terms.morvane.com/rule/preview/"));
  EXPECT_TRUE(AwaitCall("shell32.ShellExecuteExW open https://privacy.morvane.com/document/preview/"));
  EXPECT_EQ(main.Click("mini_btn"), "ok");
  EXPECT_TRUE(main.State()["minimized"]);

  // Quitting asks first: cancel, the box's own close button, then confirm.
  const UiWindow box = Window(kBoxClass);
  struct Answer {
    const char* button;
    const char* source_card;  // the click's "source_card_id"; cancelling carries none
  } answers[] = {{"cancel_btn", nullptr}, {"close_btn", "install_start_card"}, {"confirm_btn", "install_start_card"}};
  std::uint64_t last_box = 0;
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.button);
    EXPECT_EQ(main.Click("close_btn"), "running");
    s = box.Await([&](const nlohmann::json& b) {
      return b["state"] == "open" && b["modal"] == true && b["hwnd"] != last_box;
    });
    last_box = s["hwnd"];
    EXPECT_EQ(TextOf(s, "title_label"), "退出安装");
    EXPECT_EQ(TextOf(s, "content_label"), "确定要退出安装墨岚云匣程序吗？");
    EXPECT_EQ(TextOf(s, "confirm_btn"), "退出");
    EXPECT_EQ(TextOf(s, "cancel_btn"), "取消");
    EXPECT_EQ(s["owner"], main.State()["hwnd"]);
    EXPECT_FALSE(main.State()["enabled"]);
    EXPECT_EQ(main.Click("mini_btn"), "window disabled");
    EXPECT_EQ(box.Click(a.button), "ok");
    testing_support::Fields more;
    if (a.source_card != nullptr) more["source_card_id"] = a.source_card;
    EXPECT_TRUE(AwaitEvent("dt_clck", "quit_install_card", a.button, more));
  }
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(main.State()["close_code"], 1);
  EXPECT_TRUE(AwaitEvent("dt_imp_end", "quit_install_card", "confirm_btn", {{"source_card_id", "install_start_card"}}));
  EXPECT_TRUE(AwaitEvent("dt_imp_end", "install_start_card", "install_btn"));
  EXPECT_TRUE(service_->Requests().empty()) << nlohmann::json(service_->Requests()).dump();
}

TEST_F(WindowsTest, CustomInstallIntoAChosenFolderWithDriveAdvice) {
  // E is the solid-state drive that start-up recommends; D spins.
  EditMachine([](nlohmann::json& d) {
    d["drives"]["C"] = Disk(0, false);
    d["drives"]["D"] = Disk(1, false);
    d["drives"]["E"] = Disk(2, true);
  });
  ServeSamples();
  Start();
  const UiWindow main = Window(kMainClass);
  const UiWindow box = Window(kBoxClass);
  EXPECT_EQ(TextOf(main.Await(), "install_path_edit"), "E:\\Program Files\\Morvane\\Kelvars");
  EXPECT_EQ(main.Click("authorize_option"), "ok");
  EXPECT_EQ(main.Click("expand_btn"), "ok");

  // A folder on the spinning drive: the path is taken and the advice names both drives.
  EXPECT_EQ(main.Click("browse_btn"), "running");
  nlohmann::json s = main.Await([](const nlohmann::json& m) { return !m["folder_picker"].is_null(); });
  EXPECT_EQ(s["folder_picker"]["flags"], 0x43);
  EXPECT_FALSE(s["enabled"]);
  EXPECT_EQ(main.Send({{"pick_folder", "D:\\Games"}}), "ok");
  s = box.Await();
  EXPECT_EQ(TextOf(s, "title_label"), "安装建议");
  EXPECT_EQ(TextOf(s, "content_label"),
            "该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘E盘，以获得更流畅的体验");
  EXPECT_EQ(TextOf(s, "confirm_btn"), "确定");
  EXPECT_FALSE(Shown(s, "cancel_btn"));
  EXPECT_EQ(s["controls"]["confirm_btn"]["padding"], nlohmann::json({210, 0, 0, 0}));
  EXPECT_EQ(box.Click("confirm_btn"), "ok");
  box.Await(Closed());
  s = main.Await(ControlIs("install_path_edit", "text", "D:\\Games\\Kelvars"));
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(u"D:\\Games")));
  const auto first_box = box.State()["hwnd"];

  // The root of the solid-state drive: no advice; a cancelled picker changes nothing.
  EXPECT_EQ(main.Click("browse_btn"), "running");
  main.Await([](const nlohmann::json& m) { return !m["folder_picker"].is_null(); });
  EXPECT_EQ(main.Send({{"pick_folder", "E:\\"}}), "ok");
  main.Await(ControlIs("install_path_edit", "text", "E:\\Kelvars"));
  EXPECT_EQ(main.Click("browse_btn"), "running");
  main.Await([](const nlohmann::json& m) { return !m["folder_picker"].is_null(); });
  EXPECT_EQ(main.Send({{"pick_folder", nullptr}}), "ok");
  s = main.Await([](const nlohmann::json& m) { return m["enabled"] == true; });
  EXPECT_EQ(TextOf(s, "install_path_edit"), "E:\\Kelvars");
  EXPECT_EQ(box.State()["hwnd"], first_box);
  // The edit box takes no typing.
  EXPECT_EQ(main.Send({{"type", "install_path_edit"}, {"text", "F:\\x"}}), "disabled");

  // No start-menu link; the installation runs into the chosen folder.
  EXPECT_EQ(main.Send({{"tick", "start_menu_option"}, {"selected", false}}), "ok");
  EXPECT_EQ(main.Click("install_btn"), "ok");
  s = main.State();
  EXPECT_EQ(s["size"], nlohmann::json({664, 480}));
  for (const char* shown : {"carousel_card_0", "carousel_card_1", "installing_card"}) EXPECT_TRUE(Shown(s, shown));
  for (const char* hidden : {"install_start_card", "custom_install_card", "main_logo_card"})
    EXPECT_FALSE(Shown(s, hidden));
  EXPECT_EQ(s["timers"], nlohmann::json::parse(R"([{"control":"installing_card","id":1,"period_ms":5000}])"));
  s = main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card"); },
                 testing_support::kProgramPatience);
  EXPECT_FALSE(Shown(s, "installing_card"));
  EXPECT_FALSE(Shown(s, "carousel_card_0"));
  EXPECT_TRUE(Shown(s, "main_logo_card"));
  EXPECT_EQ(s["controls"]["installing_progress"]["value"], 100);
  EXPECT_EQ(TextOf(s, "complete_btn"), "安装完成");
  // The carousel keeps turning (its timer is never stopped); one dot is the current one.
  s = main.Await([](const nlohmann::json& m) { return m["controls"]["carousel_label"]["bkimage"] != "img/carousel_0.png"; });
  int current = 0;
  for (int i = 0; i < 4; ++i)
    current += s["controls"]["carousel_" + std::to_string(i) + "_btn"]["bkimage"] == "img/carousel_enable_btn.png";
  EXPECT_EQ(current, 1);

  EXPECT_EQ(utils::ReadRegString(install_test::kProductKey, u"InstallPath", u""), u"E:\\Kelvars");
  const auto setups = standins::ReadRecords("Setup.exe");
  ASSERT_EQ(setups.size(), 3u) << nlohmann::json(setups).dump();
  for (const auto& setup : setups) EXPECT_EQ(setup["args"], nlohmann::json({"--no-create-start-menu-link", ""}));
  EXPECT_TRUE(AwaitEvent("dt_imp_end", "installing_card", "close_btn"));
  EXPECT_TRUE(AwaitEvent("dt_imp", "install_complete_card", "complete_btn"));

  // The complete button starts the store as the pull-up type says and ends the program.
  EXPECT_EQ(main.Click("complete_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  const auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u) << nlohmann::json(starts).dump();
  EXPECT_EQ(starts[0]["args"], nlohmann::json({"--from", "12"}));
  EXPECT_TRUE(AwaitEvent("dt_clck", "install_complete_card", "complete_btn"));
  EXPECT_TRUE(AwaitEvent("dt_imp_end", "install_complete_card", "complete_btn"));
}

// Folders that Windows would not give or make: the picker's answer changes nothing.
TEST_F(WindowsTest, FoldersWindowsRefusesChangeNothing) {
  // E is the recommended solid-state drive, so any other pick that is taken shows the advice.
  EditMachine([](nlohmann::json& d) {
    d["drives"]["C"] = Disk(0, false);
    d["drives"]["D"] = Disk(1, false);
    d["drives"]["E"] = Disk(2, true);
    d["drives"]["F"] = {{"type", 5}, {"device_number", 3}};
  });
  std::filesystem::create_directories(testing_support::HostPath(u"D:\\Games"));
  Start();
  const UiWindow main = Window(kMainClass);
  const UiWindow box = Window(kBoxClass);
  const std::string start_path = "E:\\Program Files\\Morvane\\Kelvars";
  EXPECT_EQ(TextOf(main.Await(), "install_path_edit"), start_path);
  EXPECT_EQ(main.Click("expand_btn"), "ok");

  struct Case {
    const char* what;
    std::u16string pick;
  } cases[] = {
      {"a new folder on a CD-ROM drive", u"F:\\Games"},
      {"a new folder of 255 characters", u"D:\\Games\\" + std::u16string(246, u'g')},
      {"a folder of 260 characters: no file-system path", u"D:\\Games\\" + std::u16string(251, u'g')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string click = std::to_string(main.State()["commands"].value("read", 0) + 1);
    EXPECT_EQ(main.Click("browse_btn"), "running");
    main.Await([](const nlohmann::json& m) { return !m["folder_picker"].is_null(); });
    EXPECT_EQ(main.Send({{"pick_folder", utils::Utf16ToUtf8(c.pick)}}), "ok");
    // The click ends, or waits in an advice box it opened.
    nlohmann::json s;
    ASSERT_TRUE(testing_support::Eventually([&] {
      s = main.State();
      return s["commands"]["results"].contains(click) || box.State().is_object();
    }));
    ASSERT_TRUE(box.State().is_null());
    EXPECT_EQ(s["commands"]["results"].value(click, ""), "ok");
    EXPECT_EQ(TextOf(s, "install_path_edit"), start_path);
    EXPECT_FALSE(std::filesystem::exists(testing_support::HostPath(c.pick)));
  }
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

TEST_F(WindowsTest, ErrorsShowTheirTextAndTheFeedbackLinkCarriesTheCodes) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text;
    std::string custom_info;  // as the address carries it
  };
  const Case cases[] = {
      {"service fails",
       [this] { service_->SetScript({{"answers", {{{"status", 500}, {"body", "down"}}}}}); },
       "安装失败，请重试", "kelvars-install|state-2-code-1-d0-500-d1-0-d2-500-d3-0|null|null"},
      {"archive differs",
       [this] {
         auto list = SampleComponents();
         list[1]["md5"] = "0123456789ABCDEF0123456789ABCDEF";
         ServeList(list);
       },
       "网络下载失败，请检查网络后重新安装", "kelvars-install|state-2-code-7-d0-0-d1-0-d2-0-d3-0|null|null"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++ > 0) NextMachine(std::to_string(n));
    EditMachine([](nlohmann::json& d) {
      d["ui"]["time_scale_percent"] = 2;
      d["cpu"]["brand"] = "QEMU \"Virtual\" CPU & Co #1";
    });
    c.arrange();
    // Skipping the choices starts at once, without the terms ticked.
    Start({"--skip-user-config", "1"});
    const UiWindow main = Window(kMainClass);
    nlohmann::json s =
        main.Await(ControlIs("installing_precent_label", "textcolor", "0xFFFF0055"), testing_support::kProgramPatience);
    EXPECT_EQ(TextOf(s, "installing_precent_label"), c.text);
    EXPECT_TRUE(Shown(s, "installing_card"));
    EXPECT_FALSE(s["controls"]["authorize_option"]["selected"]);
    EXPECT_TRUE(AwaitEvent("dt_clck", "install_start_card", "install_btn"));
    EXPECT_TRUE(AwaitEvent("dt_error", "installing_card", ""));

    EXPECT_EQ(main.Click("feedback_label"), "ok");
    EXPECT_TRUE(AwaitCall("shell32.ShellExecuteExW open https://feedback.morvane.com/product/kelvars-installer?"));
    std::string url;
    for (const auto& line : Calls())
      if (auto at = line.find("open https://feedback."); at != std::string::npos) url = line.substr(at + 5);
    EXPECT_NE(url.find("&customInfo=" + c.custom_info), std::string::npos) << url;
    EXPECT_NE(url.find("&clientVersion=23.1.8.0&"), std::string::npos) << url;
    // Blanks and quotes reach the browser as they are; "&" and "#" could not.
    EXPECT_NE(url.find("&clientInfo=QEMU \"Virtual\" CPU %26 Co %231|"), std::string::npos) << url;

    // Quitting while installing reports the error and the time spent.
    EXPECT_EQ(main.Click("close_btn"), "running");
    const UiWindow box = Window(kBoxClass);
    box.Await();
    EXPECT_EQ(box.Click("confirm_btn"), "ok");
    EXPECT_EQ(Finish(), 0);
    const std::string error_code = c.text == "安装失败，请重试" ? "1" : "7";
    EXPECT_TRUE(AwaitEvent("dt_clck", "quit_install_card", "confirm_btn",
                           {{"source_card_id", "installing_card"}, {"error_code", error_code}}))
        << error_code;
    EXPECT_TRUE(AwaitEvent("dt_imp_end", "installing_card", "mini_btn"));
  }
}

TEST_F(WindowsTest, SecondInstallerShowsItsBoxAndRestoresTheFirstWindow) {
  auto& first = Start();
  const UiWindow main = Window(kMainClass, first.pid());
  main.Await();
  EXPECT_EQ(main.Click("mini_btn"), "ok");
  EXPECT_TRUE(main.State()["minimized"]);

  auto& second = Start();
  const UiWindow box = Window(kBoxClass, second.pid());
  const nlohmann::json s = box.Await();
  EXPECT_EQ(s["title"], "墨岚云匣");
  EXPECT_EQ(s["owner"], 0);
  EXPECT_EQ(s["icon"], 101);
  EXPECT_EQ(s["ex_style"], 0x100);
  EXPECT_EQ(s["size"], nlohmann::json({464, 220}));
  EXPECT_EQ(TextOf(s, "title_label"), "下载提示");
  EXPECT_EQ(TextOf(s, "content_label"), "检测到有另一安装进程运行中。");
  EXPECT_EQ(TextOf(s, "confirm_btn"), "确认");
  EXPECT_FALSE(Shown(s, "cancel_btn"));
  // The feedback link leaves the box open.
  EXPECT_EQ(box.Click("feedback_icon"), "ok");
  EXPECT_EQ(box.State()["state"], "open");
  EXPECT_EQ(box.Click("confirm_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  main.Await([](const nlohmann::json& m) { return m["minimized"] == false; });

  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(first.Wait().exit_code, 0);
  EXPECT_EQ(main.State()["close_code"], 0);
}

TEST_F(WindowsTest, SystemCloseDuringAnInstallationLeavesAtOnce) {
  // The window manager's close (the same command the channel gives) while
  // the list is still on its way or an archive trickles in: no question is
  // asked, no download runs on, and the process ends at once.
  struct Case {
    const char* what;
    double list_delay_s;  // the service's answer waits this long
    std::function<bool()> closing_time;
  };
  const Case cases[] = {
      // Long enough for the close to come first also on a busy machine.
      {"while the list is requested", 5.0, [this] { return !service_->Requests().empty(); }},
      {"while downloading", 0,
       [this] {
         for (const auto& r : files_->Requests())
           if (r.method == "GET" && r.name == "kelvars_runtime.7z") return true;
         return false;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++ > 0) NextMachine(std::to_string(n));
    auto list = SampleComponents();
    for (auto& comp : list) {
      const std::string url = comp["url"];
      comp["url"] = ArchiveUrl(url.substr(url.rfind('/') + 1), "rate=4000");
    }
    nlohmann::json answer = testing_support::ListAnswer(list, "3.6.0.12");
    answer["delay_seconds"] = c.list_delay_s;
    service_->SetScript({{"answers", {answer}}});
    HoldAtShutDown();
    auto& installer = Start({"--skip-user-config", "1"});
    const UiWindow main = Window(kMainClass);
    main.Await([](const nlohmann::json& m) { return Shown(m, "installing_card"); });
    ASSERT_TRUE(testing_support::Eventually(c.closing_time));

    EXPECT_EQ(main.Send({{"close", true}}), "ok");
    // The close has cancelled the engine. It had its list by then only where
    // a starved machine kept the close longer than the service's delay.
    const bool list_before_close = InstallLog().find("InstallMain: request compinfo success") != std::string::npos;
    // The program goes to its end without asking anything, and its install
    // thread leaves once cancelled, so the wait for that thread at the end
    // (5 s) holds nobody up: the engine writes its last line, which a
    // download running on would never write. The program is held at its end
    // so that a starved machine, where that wait may give up first, shows it
    // too (and the list that comes after the close reaches the engine).
    ASSERT_TRUE(AwaitShutDown());
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return InstallLog().find("InstallMain: download fail") != std::string::npos; }))
        << InstallLog();
    if (c.list_delay_s > 0 && !list_before_close) {
      // A list that comes after the close starts no download.
      const auto requests = files_->Requests();
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                              [](const dltest::LoggedRequest& request) { return request.method == "GET"; }),
                0)
          << testing::PrintToString(requests);
      EXPECT_NE(InstallLog().find("Download: download cancelled before kelvars_runtime"), std::string::npos)
          << InstallLog();
    }
    ReleaseShutDown();
    const auto r = installer.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(main.State()["close_code"], 0);
    EXPECT_EQ(utils::ReadRegString(install_test::kProductKey, u"InstallPath", u""), u"");
    const auto setups = standins::ReadRecords("Setup.exe");
    EXPECT_TRUE(setups.empty()) << nlohmann::json(setups).dump();

    // The installing card's impressions end; the user never saw the quit card nor clicked.
    EXPECT_TRUE(AwaitEvent("dt_imp_end", "installing_card", "close_btn"));
    EXPECT_TRUE(AwaitEvent("dt_imp_end", "installing_card", "mini_btn"));
    EXPECT_FALSE(HasEvent("dt_clck", "installing_card", "close_btn"));
    EXPECT_FALSE(HasEvent("dt_imp", "quit_install_card", "confirm_btn"));
    EXPECT_FALSE(HasEvent("dt_clck", "quit_install_card", "confirm_btn"));
    EXPECT_FALSE(HasEvent("dt_error", "installing_card", ""));
  }
}

TEST_F(WindowsTest, InstalledRuntimeOpensAtTheCompleteCard) {
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"2.3.4.5");
  for (const char16_t* exe : {u"VorovurUrive.exe", u"Kelvars.exe"})
    testing_support::WriteHostFile(
        testing_support::HostPath(u"C:\\Program Files\\Morvane\\Kelvars\\Application\\2.3.4.5\\" + std::u16string(exe)),
        "stand-in");
  const std::string config = nlohmann::json({{"app_id", "com.kelvars.game"}, {"display_name", "星际游戏"},
                                             {"install_priority", 1}, {"app_type", 1}})
                                 .dump();
  Start({}, config);
  const UiWindow main = Window(kMainClass);
  const nlohmann::json s = main.Await();
  EXPECT_EQ(s["title"], "星际游戏");
  EXPECT_TRUE(Shown(s, "install_complete_card"));
  EXPECT_TRUE(Shown(s, "app_logo_card"));
  EXPECT_FALSE(Shown(s, "install_start_card"));
  EXPECT_EQ(TextOf(s, "app_install_name_label"), "星际游戏");
  EXPECT_EQ(TextOf(s, "app_install_tips_label"), "点击立即打开，自动为您打开星际游戏");
  EXPECT_EQ(TextOf(s, "complete_btn"), "立即打开");
  EXPECT_EQ(s["controls"]["complete_btn"]["normalimage"], "img/main_app_btn_normal.png");
  EXPECT_EQ(s["controls"]["complete_btn"]["textpadding"], nlohmann::json({25, 0, 0, 0}));
  EXPECT_TRUE(AwaitEvent("dt_imp", "install_complete_card", "complete_btn"));
  EXPECT_FALSE(HasEvent("dt_imp", "install_start_card", "install_btn"));
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(service_->Requests().empty()) << nlohmann::json(service_->Requests()).dump();
}

}  // namespace

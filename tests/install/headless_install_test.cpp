// The real installer run headless (/S) in a fresh machine against the local
// component service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "tests/install/install_fixture.h"
#include "tests/support/notification_service.h"
#include "tests/support/reported_events.h"
#include "tests/support/run_program.h"

namespace {

using namespace install_test;
using testing_support::BinPath;
using testing_support::ListAnswer;
using testing_support::RunProgram;

using testing_support::kProductKey;
// Key under HKLM where the runs are expected to leave the two auto-start switches, each checked
// for the value 1.
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Morvane\\Kelvars\\Settings\\VorovurUrive";

// Each case runs the built installer as its own process against the local component service, then
// reads what it left behind: recorded calls, registry values, reported events and the install log.
class HeadlessInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    // A loop case calls SetUp again between iterations, so each iteration starts without the
    // product's registry values and files.
    MachineTest::SetUp();  // nothing of the product on this machine yet
    ProductPaths::Instance().Init(u"Kelvars");
    // The log's folder, as an earlier run leaves it (the first run keeps no log).
    std::filesystem::create_directories(testing_support::HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars"));
  }
  // Arguments replace the default list entirely, so a case passing its own list runs without "/S"
  // unless it names it.
  testing_support::ProgramResult Run(const std::vector<std::string>& args = {"/S"},
                                     const testing_support::ProgramOptions& options = {}) {
    return RunProgram(BinPath("VederozIrorurivo.exe"), args, options);
  }
  // The toast of an installation as the machine shows it.
  bool ToastShown() const {
    // Matches one whole recorded call: title, text, sound, duration and the "long" field must all
    // be equal, so a change in any of them reads as no toast.
    for (const auto& line : Calls())
      if (line.find(" wintoast.show 墨岚云匣安装器 | 墨岚云匣开始下载 | 墨岚云匣将为您在电脑上启动手机软件，请稍候 | "
                    "ms-winsoundevent:Notification.Default | default | long") != std::string::npos)
        return true;
    return false;
  }
  // A busy machine may keep the desktop's answer past the toast's 2 s: a case
  // not about that bound gives it longer.
  void LongToastBound() {
    // Raises the machine's toast bound from 2 s to 60 s in the machine description that the
    // installer reads.
    EditMachine([](nlohmann::json& d) { d["ui"]["toast_show_ms"] = 60000; });
  }
  // Whether the toast failed for its bound (2 s, connection included) and for nothing else.
  bool FailedForTheBound() const {
    // Only the exact 2000 ms message counts, so a failure for any other reason, or under another
    // bound, returns false.
    for (const auto& line : Calls())
      if (line.find(" wintoast.failed not shown within 2000 ms") != std::string::npos) return true;
    return false;
  }
  // Whether the headless install reported "common_action" with this state and its configuration fields.
  static bool Reported(const std::string& state) {
    return testing_support::CountEvents("common_action", {{"state", state},
                                                          {"appid", ""},
                                                          {"apptype", "0"},
                                                          {"channel_id", "3000"},
                                                          {"build_id", "0"},
                                                          {"installer_version", "23.1.8.0"}}) > 0;
  }
  // When the timing trace first shows an event holding `text`.
  static std::optional<std::chrono::microseconds> TracedAt(const std::string& trace, const std::string& text) {
    // Scans line by line and returns the first match, so a repeated event yields its earliest
    // time.
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line))  // "<microseconds> <pid> <event>"
      if (line.find(text) != std::string::npos) return std::chrono::microseconds(std::stoll(line));
    return std::nullopt;
  }
  // Read from the Temp folder that SetUp creates.
  std::string InstallLog() const {
    return testing_support::ReadHostFile(
        testing_support::HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars\\kelvars_install.log"));
  }
};

TEST_F(HeadlessInstallTest, EmptyListOfTypeTwoEntriesCompletes) {
  // A list holding only a type 2 entry, which the engine tests treat as nothing to download or
  // install.
  auto& svc = Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  const auto r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = InstallLog();
  // Asked once; when libcurl's request failed, WinHTTP asked again (and
  // libcurl's shows only where it got as far as the service).
  const auto asked = svc.Requests();
  // A libcurl failure is logged with this prefix and means WinHTTP sent a second request, so two
  // requests are accepted only when this line is present.
  const bool list_fell_back = log.find("RequestCompInfo: curl post error, ") != std::string::npos;
  EXPECT_TRUE(asked.size() == 1 || (list_fell_back && asked.size() == 2)) << testing::PrintToString(asked);
  EXPECT_EQ(Value(kProductKey, "InstallPath")->at("text"), "C:\\Program Files\\Morvane\\Kelvars");
  EXPECT_EQ(Value(kProductKey, "KelvarsData")->at("text"), "C:\\KelvarsData");
  EXPECT_EQ(Value(kProductKey, "Version")->at("text"), "2.3.4.5");
  EXPECT_EQ(Value(kSettingsKey, "KelvarsAutoStartSwitch")->at("number"), 1);
  EXPECT_EQ(Value(kSettingsKey, "DavUvareAutoStartSwitch")->at("number"), 1);
  // The uninstall entry is checked under the WOW6432Node view of HKLM.
  EXPECT_TRUE(KeyExists(
      u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}"));
  EXPECT_TRUE(Reported("start"));
  EXPECT_TRUE(Reported("complete"));
  // Without "--show-install-tips" the run shows no toast.
  EXPECT_FALSE(ToastShown());
  // No app in the configuration and no "pullup-type": the store is not started.
  EXPECT_NE(log.find("DirectlyLaunchMarket: NotifyMarketLaunch canceled.PullupType::kNone"), std::string::npos);
  // Each step's success line must be present; their order in the log is not checked.
  for (const char* line : {"InstallMain: request compinfo success", "InstallMain: download success",
                           "InstallMain: set registery1 success", "InstallMain: install comps success",
                           "InstallMain: set registery2 success"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(HeadlessInstallTest, FailingServiceEndsInErrorWithItsCodes) {
  struct Case {
    nlohmann::json script;
    testing_support::Fields report;  // fields of the error event
    std::vector<std::string> log_lines;
  };
  // The first case fails on HTTP 500 for both libcurl and WinHTTP; the second gets a valid answer
  // whose code is not 0, which the installer refuses.
  const Case cases[] = {
      {{{"answers", {{{"status", 500}, {"body", "down"}}}}},
       {{"error_code", "1"}, {"detail_code_0", "500"}, {"detail_code_1", "0"}, {"detail_code_2", "500"},
        {"detail_code_3", "0"}, {"current_component", ""}},
       {"RequestCompInfo: curl post error, httpcode 500, errorcode 0",
        "RequestCompInfo: winhttp post error, httpcode 500, errorcode 0"}},
      {{{"answers", {{{"json", {{"code", 7}, {"msg", "no"}}}}}}},
       {{"error_code", "6"}, {"detail_code_0", "0"}, {"detail_code_1", "0"}, {"detail_code_2", "0"},
        {"detail_code_3", "0"}, {"current_component", ""}},
       {"RequestCompInfo: component list refused: code not 0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.report.at("error_code"));
    // Resets the machine so the previous case's registry values and events do not count.
    SetUp();
    Serve(k.script);
    const auto r = Run();
    // The installer exits with 0 even when the install ends in an error, so the outcome is read
    // from events and the log.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Exactly one error event carrying all the case's fields, with an empty current component
    // since the failure comes before any component.
    EXPECT_EQ(testing_support::CountEvents("dt_error", k.report), 1u);
    EXPECT_FALSE(Reported("complete"));
    EXPECT_FALSE(Value(kProductKey, "InstallPath").has_value());
    EXPECT_TRUE(Value(kProductKey, "ChannelId").has_value());  // no rollback before the registry steps
    const std::string log = InstallLog();
    EXPECT_NE(log.find("InstallMain: request compinfo fail"), std::string::npos);
    for (const auto& line : k.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(HeadlessInstallTest, InstalledRuntimeOnlyReportsTheStart) {
  auto& svc = Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"2.3.4.5");
  for (const char* exe : {"VorovurUrive.exe", "Kelvars.exe"})
    testing_support::WriteHostFile(
        testing_support::HostPath(u"C:\\Program Files\\Morvane\\Kelvars\\Application\\2.3.4.5\\" +
                                  std::u16string(exe, exe + std::strlen(exe))),
        "stand-in");
  // A lower-case "/s" is also accepted as headless.
  const auto r = Run({"/s", "--show-install-tips", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(svc.Requests().empty()) << testing::PrintToString(svc.Requests());
  EXPECT_TRUE(Reported("start"));
  EXPECT_FALSE(Reported("complete"));
  EXPECT_FALSE(ToastShown());
}

TEST_F(HeadlessInstallTest, InstallTipsShowTheToast) {
  Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  // Tips with "--mode 2" show the toast; no "/S" is passed here.
  const auto r = Run({"--mode", "2", "--show-install-tips", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(ToastShown());
  EXPECT_TRUE(Reported("complete"));
}

TEST_F(HeadlessInstallTest, InstallTipsShowOnTheDesktop) {
  Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  LongToastBound();
  // A notification service on a private bus; the environment variable below sends the installer's
  // desktop toast to it.
  testing_support::NotificationService desktop;
  testing_support::ProgramOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = desktop.address();
  const auto r = Run({"--mode", "2", "--show-install-tips", "1"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Waits for one notification, so a slow run does not fail for timing.
  const auto shown = desktop.AwaitShown(1);
  ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
  EXPECT_EQ(shown[0]["app_name"], "墨岚云匣安装器");
  EXPECT_EQ(shown[0]["summary"], "墨岚云匣开始下载");
  EXPECT_EQ(shown[0]["body"], "墨岚云匣将为您在电脑上启动手机软件，请稍候");
  // The installer asks the desktop to keep the toast 25 s.
  EXPECT_EQ(shown[0]["expire_timeout"], 25000);
  EXPECT_TRUE(ToastShown());
  EXPECT_EQ(InstallLog().find("showToast fail"), std::string::npos) << testing::PrintToString(Calls());
  EXPECT_TRUE(Reported("complete"));
}

TEST_F(HeadlessInstallTest, UnreachableDesktopKeepsTheToastInTheLog) {
  Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  LongToastBound();
  testing_support::ProgramOptions options;
  // A bus path under the test root that nothing listens on; the toast still counts as shown and
  // the log holds no failure.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-bus-here").string();
  const auto r = Run({"--mode", "2", "--show-install-tips", "1"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(ToastShown());
  EXPECT_EQ(InstallLog().find("showToast fail"), std::string::npos) << testing::PrintToString(Calls());
  EXPECT_TRUE(Reported("complete"));
}

TEST_F(HeadlessInstallTest, DesktopThatNeverAnswersFailsTheToastAndTheInstallationGoesOn) {
  // Both fakes are made outside the loop so they outlive every run that uses them.
  testing_support::SilentBus silent;  // takes the connection, never says a word
  testing_support::NotificationService unanswering;
  unanswering.NeverReply(true);
  const struct {
    const char* what;
    std::string address;
  } cases[] = {{"a silent bus", silent.address()}, {"a service that never replies", unanswering.address()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
    testing_support::ProgramOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = c.address;
    const auto trace_file = root_ / "timing.trace";
    // Each run writes timestamped events to this trace, read back with TracedAt.
    options.env["KELVARS_TRACE"] = trace_file.string();
    const auto r = Run({"--mode", "2", "--show-install-tips", "1"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The toast comes right after start-up. Its bound (2 s) ended its wait:
    // not sooner, and before D-Bus's own time-out of a call (25 s) with room
    // for a busy machine.
    const std::string trace = testing_support::ReadHostFile(trace_file);
    const auto began = TracedAt(trace, " start-up done"), gave_up = TracedAt(trace, "] ShowToast: showToast fail ");
    ASSERT_TRUE(began && gave_up) << trace;
    // At least 2 s after start-up done, so the wait did not end early; under 20 s keeps it clear
    // of D-Bus's 25 s call time-out.
    EXPECT_GE(*gave_up - *began, std::chrono::seconds(2));
    EXPECT_LT(*gave_up - *began, std::chrono::seconds(20));
    EXPECT_TRUE(ToastShown());
    EXPECT_TRUE(FailedForTheBound()) << testing::PrintToString(Calls());
    // The trailing newline requires the failure line to end right after "fail", with nothing
    // appended.
    EXPECT_NE(InstallLog().find("] ShowToast: showToast fail\n"), std::string::npos);
    EXPECT_TRUE(Reported("complete"));
  }
}

TEST_F(HeadlessInstallTest, WithoutToastsTheInstallationGoesOn) {
  Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  // With toasts off the notifier's initialisation fails; the installer logs it and still
  // completes.
  EditMachine([](nlohmann::json& d) { d["ui"]["toasts"] = false; });
  const auto r = Run({"--mode", "2", "--show-install-tips", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(ToastShown());
  EXPECT_NE(InstallLog().find("] ShowToast: WinToast::initialize fail\n"), std::string::npos);
  EXPECT_TRUE(Reported("complete"));
}

}  // namespace

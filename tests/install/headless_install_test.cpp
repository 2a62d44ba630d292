// The real installer run headless (/S) in a fresh machine against the local
// component service.
#include <gtest/gtest.h>

#include <cstring>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "tests/install/install_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace install_test;
using testing_support::BinPath;
using testing_support::ListAnswer;
using testing_support::RunProgram;

constexpr const char16_t* kProductKey = u"SOFTWARE\\Morvane\\Kelvars";
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Morvane\\Kelvars\\Settings\\VorovurUrive";

class HeadlessInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();  // nothing of the product on this machine yet
    ProductPaths::Instance().Init(u"Kelvars");
    // The log's folder, as an earlier run leaves it (the first run keeps no log).
    std::filesystem::create_directories(testing_support::HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars"));
  }
  testing_support::ProgramResult Run(const std::vector<std::string>& args = {"/S"}) {
    return RunProgram(BinPath("VederozIrorurivo.exe"), args);
  }
  // The "not built yet" lines of the run, without the prefix.
  std::vector<std::string> Pending() const {
    std::vector<std::string> out;
    for (const auto& line : Calls())
      if (const auto at = line.find("not built yet: "); at != std::string::npos) out.push_back(line.substr(at + 15));
    return out;
  }
  bool PendingHas(const std::string& text) const {
    for (const auto& p : Pending())
      if (p == text) return true;
    return false;
  }
  // The "common_action" events the run reported (start, and complete when it
  // completed): each gathers its common fields first.
  std::size_t CommonActions() const {
    std::size_t n = 0;
    for (const auto& p : Pending()) n += p == "AddCommonReportFields" ? 1 : 0;
    return n;
  }
  std::string InstallLog() const {
    return testing_support::ReadHostFile(
        testing_support::HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars\\kelvars_install.log"));
  }
};

TEST_F(HeadlessInstallTest, EmptyListOfTypeTwoEntriesCompletes) {
  auto& svc = Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  const auto r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(svc.Requests().size(), 1u);
  EXPECT_EQ(Value(kProductKey, "InstallPath")->at("text"), "C:\\Program Files\\Morvane\\Kelvars");
  EXPECT_EQ(Value(kProductKey, "KelvarsData")->at("text"), "C:\\KelvarsData");
  EXPECT_EQ(Value(kProductKey, "Version")->at("text"), "2.3.4.5");
  EXPECT_EQ(Value(kSettingsKey, "KelvarsAutoStartSwitch")->at("number"), 1);
  EXPECT_EQ(Value(kSettingsKey, "DavUvareAutoStartSwitch")->at("number"), 1);
  EXPECT_TRUE(KeyExists(
      u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}"));
  EXPECT_EQ(CommonActions(), 2u);  // start and complete
  EXPECT_FALSE(PendingHas("system_toast::ShowToast"));
  const std::string log = InstallLog();
  // No app in the configuration and no "pullup-type": the store is not started.
  EXPECT_NE(log.find("DirectlyLaunchMarket: NotifyMarketLaunch canceled.PullupType::kNone"), std::string::npos);
  for (const char* line : {"InstallMain: request compinfo success", "InstallMain: download success",
                           "InstallMain: set registery1 success", "InstallMain: install comps success",
                           "InstallMain: set registery2 success"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(HeadlessInstallTest, FailingServiceEndsInErrorWithItsCodes) {
  struct Case {
    nlohmann::json script;
    std::string report;
    std::vector<std::string> log_lines;
  };
  const Case cases[] = {
      {{{"answers", {{{"status", 500}, {"body", "down"}}}}},
       "ReportInstallError error_code 1 detail_codes 500 0 500 0 current_component \"\"",
       {"RequestCompInfo: curl post error, httpcode 500, errorcode 0",
        "RequestCompInfo: winhttp post error, httpcode 500, errorcode 0"}},
      {{{"answers", {{{"json", {{"code", 7}, {"msg", "no"}}}}}}},
       "ReportInstallError error_code 6 detail_codes 0 0 0 0 current_component \"\"",
       {"RequestCompInfo: component list refused: code not 0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.report);
    SetUp();
    Serve(k.script);
    const auto r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(PendingHas(k.report)) << testing::PrintToString(Pending());
    EXPECT_EQ(CommonActions(), 1u);  // the start only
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
  const auto r = Run({"/s", "--show-install-tips", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(svc.Requests().empty());
  EXPECT_EQ(CommonActions(), 1u);  // the start only
  EXPECT_FALSE(PendingHas("system_toast::ShowToast"));
}

TEST_F(HeadlessInstallTest, InstallTipsShowTheToast) {
  Serve({{"answers", {ListAnswer({{{"type", 2}, {"name", "Box"}}})}}});
  const auto r = Run({"--mode", "2", "--show-install-tips", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(PendingHas("system_toast::ShowToast"));
  EXPECT_EQ(CommonActions(), 2u);  // start and complete
}

}  // namespace

// The install engine: the order of its steps and notifications, the registry
// steps and their rollback, the download-report pace, quitting and cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/product_paths.h"
#include "downloader/downloader.h"
#include "platform/registry_admin.h"
#include "src/global_config.h"
#include "tests/install/install_fixture.h"

namespace {

using namespace install_test;
using platform::registry::Refusal;

using testing_support::kProductKey;
// Key where the engine writes both auto-start switches as REG_QWORD.
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Morvane\\Kelvars\\Settings\\VorovurUrive";

// Two components, both type 2, which these tests treat as nothing to download or install.
nlohmann::json TypeTwoOnly() {
  return {{"answers", {testing_support::ListAnswer({Component(2, "Kelvars"), Component(2, "Image")})}}};
}

class InstallEngineTest : public InstallTest {};

TEST_F(InstallEngineTest, RunWithNothingToInstallWritesTheValuesAndCompletes) {
  // Both values of auto_start are run, each on a machine reset by SetUp.
  for (const bool auto_start : {true, false}) {
    SCOPED_TRACE(auto_start ? "auto start" : "no auto start");
    SetUp();
    Serve(TypeTwoOnly());
    GlobalConfig::Instance().auto_start = auto_start;
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    // With nothing to install, no download or install progress is sent: only "complete".
    EXPECT_EQ(notify.States(), std::vector<std::string>{"complete"});
    EXPECT_TRUE(install.ok);
    EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 0);
    EXPECT_EQ(Value(kProductKey, "InstallPath")->at("text"), "C:\\Program Files\\Morvane\\Kelvars");
    EXPECT_EQ(Value(kProductKey, "KelvarsData")->at("text"), "C:\\KelvarsData");
    EXPECT_EQ(Value(kProductKey, "Version")->at("text"), "2.3.4.5");
    for (const char* name : {"KelvarsAutoStartSwitch", "DavUvareAutoStartSwitch"}) {
      const auto v = Value(kSettingsKey, name);
      ASSERT_TRUE(v.has_value()) << name;
      EXPECT_EQ(v->at("type"), 11);  // REG_QWORD
      // auto_start true writes 1 and false writes 0 for both switches.
      EXPECT_EQ(v->at("number"), auto_start ? 1 : 0);
    }
    // The uninstall entry and the URL class are in place.
    EXPECT_EQ(Value(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvars", "DisplayVersion")->at("text"),
              "2.3.4.5");
    EXPECT_EQ(Value(u"SOFTWARE\\Classes\\Kelvars", "URL Protocol")->at("text"),
              "C:\\Program Files\\Morvane\\Kelvars\\Application\\KelvarsLauncher.exe");
  }
}

TEST_F(InstallEngineTest, FailingStepEndsWithErrorAndRollsBackFromTheFirstRegistryStep) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::int32_t error_code;
    bool key_left;
  };
  // A component list failure gives code 1 before any registry step, so start-up's key stays; a
  // refused registry write gives code 4 and the rollback removes the key.
  const Case cases[] = {
      {"component list", [] {}, 1, true},
      {"first registry step",
       [] { platform::registry::Refuse(std::u16string(u"HKLM\\") + kProductKey, std::nullopt, Refusal::kWrite); }, 4,
       false},
      {"second registry step",
       [] { platform::registry::Refuse(std::u16string(u"HKLM\\") + kProductKey, u"Version", Refusal::kWrite); }, 4,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    if (std::string(k.what) == "component list") {
      Serve({{"answers", {{{"status", 500}, {"body", "down"}}}}});
    } else {
      Serve(TypeTwoOnly());
    }
    k.arrange();
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    EXPECT_EQ(notify.States(), std::vector<std::string>{"error"});
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), k.error_code);
    // A rollback takes the whole product key, also what start-up wrote there.
    EXPECT_EQ(KeyExists(kProductKey), k.key_left);
    // No case gets as far as writing the auto-start switches, or they are rolled back.
    EXPECT_FALSE(Value(kSettingsKey, "KelvarsAutoStartSwitch").has_value());
  }
}

TEST_F(InstallEngineTest, NothingIsSentOnceTheUserHasQuit) {
  Serve(TypeTwoOnly());
  RecordingNotify notify;
  Install install(notify);
  install.total_size = 100;
  // Once quit is requested every notify call sends nothing and NotifyDownloadProgress returns
  // false, while InstallMain still runs to the end.
  GlobalConfig::Instance().quit_requested = 1;
  EXPECT_FALSE(install.NotifyDownloadProgress(50, 100, 1));
  install.NotifyInstallProgress(1, 1);
  install.NotifyError();
  install.InstallMain();
  EXPECT_TRUE(notify.Messages().empty());
  EXPECT_EQ(Value(kProductKey, "Version")->at("text"), "2.3.4.5");  // the installation itself went on
}

TEST_F(InstallEngineTest, DownloadReportsKeepTheirPaceOnTheSystemClock) {
  std::int64_t now = 1'000'000'000;
  // The throttle reads this injected clock in 100 ns ticks, so each step sets the time by hand.
  DownloadThrottle throttle([&] { return now; });
  RecordingNotify notify;
  Install install(notify, throttle);
  install.total_size = 400;
  install.done_size = 100;
  const std::int64_t ms = 10'000;  // ticks of 100 ns
  struct Step {
    std::int64_t at_ms;
    bool sent;
  };
  // The first call only sets the stamp; then at most one report per 500 ms,
  // also after the clock was set back.
  const Step steps[] = {{0, false}, {499, false}, {500, true}, {900, false}, {1000, true},
                        {-9000, false}, {1499, false}, {1500, true}};
  std::size_t expected = 0;
  for (const Step& s : steps) {
    now = 1'000'000'000 + s.at_ms * ms;
    EXPECT_TRUE(install.NotifyDownloadProgress(50.0, 200, 1));
    if (s.sent) ++expected;
    EXPECT_EQ(notify.Messages().size(), expected) << "at " << s.at_ms << " ms";
  }
  const nlohmann::json last = notify.Messages().back();
  EXPECT_EQ(last["state"], "download");
  EXPECT_DOUBLE_EQ(last["progress"].get<double>(), 50.0);  // (50% of 200 + 100) of 400
  EXPECT_EQ(last["component"], 1);
  EXPECT_TRUE(last["progress"].is_number_float());
}

TEST_F(InstallEngineTest, ProgressWithoutAKnownTotalIsNotSent) {
  std::int64_t now = 0;
  DownloadThrottle throttle([&] { return now; });
  RecordingNotify notify;
  Install install(notify, throttle);
  install.total_size = 100;
  EXPECT_TRUE(install.NotifyDownloadProgress(0, 10, 1));  // stamp only
  now += DownloadThrottle::kInterval;
  // NaN and infinite percentages, and a total of 0 below, are skipped without using the pace.
  EXPECT_TRUE(install.NotifyDownloadProgress(std::numeric_limits<double>::quiet_NaN(), 10, 1));
  EXPECT_TRUE(install.NotifyDownloadProgress(std::numeric_limits<double>::infinity(), 10, 1));
  install.total_size = 0;
  EXPECT_TRUE(install.NotifyDownloadProgress(10, 10, 1));
  EXPECT_TRUE(notify.Messages().empty());
  install.total_size = 100;
  EXPECT_TRUE(install.NotifyDownloadProgress(100, 10, 1));  // the pace was not used up by the skipped ones
  ASSERT_EQ(notify.Messages().size(), 1u);
  // 100% of 10 with nothing done is 10 of 100, so 10%.
  EXPECT_DOUBLE_EQ(notify.Messages()[0]["progress"].get<double>(), 10.0);
}

TEST_F(InstallEngineTest, InstallReportsCarryPositionAndTotal) {
  RecordingNotify notify;
  Install install(notify);
  install.comps.resize(3);
  // The total comes from the size of comps, 3 here, and the position is sent as an unsigned
  // number.
  install.NotifyInstallProgress(2, 1);
  install.NotifyError();
  ASSERT_EQ(notify.Messages().size(), 2u);
  EXPECT_EQ(notify.Messages()[0],
            nlohmann::json({{"state", "install"}, {"progress", 2u}, {"total", 3u}, {"component", 1}}));
  EXPECT_TRUE(notify.Messages()[0]["progress"].is_number_unsigned());
  EXPECT_EQ(notify.Messages()[1], nlohmann::json({{"state", "error"}}));
}

TEST_F(InstallEngineTest, CancelStopsTheDownloaderAndReleasesItWhenNoThreadUsesIt) {
  Serve(TypeTwoOnly());
  RecordingNotify notify;
  {
    Install idle(notify);
    idle.Cancel();  // no downloader: nothing to stop
    // With no downloader, Cancel records no stop call.
    EXPECT_TRUE(Calls().empty() || Calls().back().find("stop") == std::string::npos);
  }
  int destroyed = 0;
  // The deleter counts destructions, so the test sees when the last owner lets go.
  auto downloader = std::shared_ptr<segdl::Downloader>(new segdl::Downloader, [&](segdl::Downloader* d) {
    delete d;
    ++destroyed;
  });
  Install install(notify);
  install.SetDownloader(downloader);
  std::shared_ptr<segdl::Downloader> in_use = downloader;  // as the install thread holds it inside DoDownload
  downloader.reset();
  GlobalConfig::Instance().quit_requested = 1;
  install.Cancel();  // stops the downloader (nothing runs) and marks it for release
  EXPECT_EQ(destroyed, 0);
  install.InstallMain();  // its end lets go of the marked downloader
  EXPECT_EQ(install.CurrentDownloader(), nullptr);
  // The install dropped its reference but the simulated thread still holds one, so nothing is
  // destroyed until in_use is reset.
  EXPECT_EQ(destroyed, 0);
  in_use.reset();
  EXPECT_EQ(destroyed, 1);
  // quit_requested kept InstallMain from sending any message.
  EXPECT_TRUE(notify.Messages().empty());
}

}  // namespace

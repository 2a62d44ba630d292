// Starting the store at the end of an installation, checked on the command
// line that the store stand-in records.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/text.h"
#include "src/global_config.h"
#include "src/launch_market.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tools/store_standins/record.h"

namespace {

using testing_support::HostPath;
namespace fs = std::filesystem;

// Each test gets a fresh machine with the log folder and logger set up, and the store program
// copied into the store folder, where every start it receives adds a record with its command line.
class LaunchMarketTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Instance().Init(u"Kelvars");
    // Created before Logger::Init, so log lines go to the file that LogText reads.
    fs::create_directories(HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars"));
    Logger::Instance().Init("kelvars_install");
    const fs::path store = HostPath(ProductPaths::Instance().GetStoreDir() + u"\\VorovurUrive.exe");
    fs::copy_file(testing_support::BinPath("VorovurUrive.exe"), store);
    fs::permissions(store, fs::perms(0644));
  }
  // Waits until the store has recorded `count` starts.
  std::vector<nlohmann::json> Starts(std::size_t count) {
    // Polls every 5 ms until `count` records exist or kProgramPatience runs out. It returns
    // whatever it read, so callers check the size themselves.
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kProgramPatience;
    auto records = standins::ReadRecords("VorovurUrive.exe");
    while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      records = standins::ReadRecords("VorovurUrive.exe");
    }
    return records;
  }
  std::string LogText() {
    return testing_support::ReadHostFile(HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars\\kelvars_install.log"));
  }
};

// The fixed start of the app URL for channel 3000; each case appends its package and the rest of
// the query.
constexpr const char* kAppUrl = "kelvars://app/callAppAutoAdaptiveEnv?vmo_downloader_channel_id=3000&pkg_name=";

TEST_F(LaunchMarketTest, PullUpTypeAppAndPriorityDecideTheStart) {
  enum class Call { kDirect, kApp, kInstall };
  struct Case {
    PullupType pullup;
    std::string app_id;
    int priority;
    Call call;
    std::vector<std::string> args;  // empty: no start
  } cases[] = {
      {PullupType::kNone, "", 0, Call::kDirect, {}},
      {PullupType::kNormal, "", 0, Call::kDirect, {"--from", "12"}},
      {PullupType::kSilent, "", 1, Call::kDirect, {"--from", "12", "--silent", ""}},
      // With an app the pull-up type only decides the URL's silent flag; the option is always there.
      {PullupType::kNone, "com.kelvars.game", 0, Call::kApp,
       {"--from", "12", "--pseudo-protocol",
        std::string(kAppUrl) + "com.kelvars.game&game_type=7&extra_info=&report_info=&silent=0", "--silent", ""}},
      {PullupType::kNormal, "com.kelvars.game", 1, Call::kApp,
       {"--from", "12", "--pseudo-protocol",
        std::string(kAppUrl) + "com.kelvars.game&game_type=7&extra_info=&report_info=&silent=1", "--silent", ""}},
      {PullupType::kSilent, "com.kelvars.game", 0, Call::kApp,
       {"--from", "12", "--pseudo-protocol",
        std::string(kAppUrl) + "com.kelvars.game&game_type=7&extra_info=&report_info=&silent=1", "--silent", ""}},
      {PullupType::kNormal, "com.kelvars.game", 1, Call::kInstall,
       {"--from", "12", "--pseudo-protocol",
        "kelvars://app/installAndNoticeDownloader?vmo_downloader_channel_id=3000&pkgname=com.kelvars.game&gameType=7"
        "&apk_channel=&silent=1",
        "--silent", ""}},
  };
  // Channel 3000 and app type 7 fill the channel and game_type parameters in every URL.
  // install_source is cleared, so extra_info, report_info and apk_channel come out empty.
  GlobalConfig& config = GlobalConfig::Instance();
  config.channel_id = 3000;
  config.app_type = 7;
  config.install_source.clear();
  std::size_t starts = 0;
  for (const auto& c : cases) {
    // The trace label packs each case: the pull-up type times 100, plus the priority times 10,
    // plus the call.
    SCOPED_TRACE(static_cast<int>(c.pullup) * 100 + c.priority * 10 + static_cast<int>(c.call));
    config.pullup_type = static_cast<std::int32_t>(c.pullup);
    config.app_id = c.app_id;
    config.install_priority = c.priority;
    // Exactly one of the three launch functions runs for each case.
    if (c.call == Call::kDirect) DirectlyLaunchMarket();
    if (c.call == Call::kApp) LaunchMarket();
    if (c.call == Call::kInstall) LaunchMarketWithInstall(3000, c.app_id, 7, GetApkChannel());
    // Only the kNone direct case expects no start; its log must show the cancel line instead.
    if (c.args.empty()) {
      EXPECT_NE(LogText().find("] DirectlyLaunchMarket: NotifyMarketLaunch canceled.PullupType::kNone\n"),
                std::string::npos);
      continue;
    }
    // starts counts the launches expected so far, and each start adds one record, so the newest
    // record belongs to this case.
    const auto records = Starts(++starts);
    ASSERT_EQ(records.size(), starts) << testing::PrintToString(records);
    EXPECT_EQ(records.back()["args"].get<std::vector<std::string>>(), c.args);
    EXPECT_EQ(records.back()["image"],
              utils::Utf16ToUtf8(ProductPaths::Instance().GetStoreDir()) + "\\VorovurUrive.exe");
  }
  // Read again after every case, so a late start from the kNone case would show up as an extra
  // record.
  const auto records = standins::ReadRecords("VorovurUrive.exe");
  EXPECT_EQ(records.size(), starts) << testing::PrintToString(records);  // the kNone case started nothing
}

// The app id and apk channel go in as the configuration has them; extra and
// report information are encoded.
TEST_F(LaunchMarketTest, ConfigurationTextsGoIntoTheUrls) {
  GlobalConfig& config = GlobalConfig::Instance();
  // A negative channel and app type check how numbers are formatted: channel -1 appears as
  // 4294967295, while game_type stays -2.
  config.channel_id = -1;
  config.app_type = -2;
  config.pullup_type = 1;
  config.install_priority = 0;
  config.app_id = "com.墨岚.game";
  config.install_source =
      R"({"channel_id": 1, "report_info": {"z": 1, "a": "墨 岚"}, "extra_info": {"apk_channel": "x y"}})";
  // Extra info is the object's dump. Report info is dumped with its keys sorted, a before z. The
  // apk channel comes back as plain text.
  EXPECT_EQ(GetExtraInfo(), R"({"apk_channel":"x y"})");
  EXPECT_EQ(GetReportInfo(), R"({"a":"墨 岚","z":1})");
  EXPECT_EQ(GetApkChannel(), "x y");
  LaunchMarket();
  LaunchMarketWithInstall(static_cast<std::uint32_t>(config.channel_id), config.app_id, config.app_type,
                          GetApkChannel());
  // Both launches run as separate processes, so their records may arrive in either order.
  const auto records = Starts(2);
  ASSERT_EQ(records.size(), 2u) << testing::PrintToString(records);
  // Whichever process started first recorded first; tell the two URLs apart by their path.
  std::string app_url, install_url;
  for (const auto& r : records) {
    const std::string url = r["args"][3];
    (url.find("installAndNoticeDownloader") != std::string::npos ? install_url : app_url) = url;
  }
  // In the app URL, extra_info and report_info are percent-encoded, UTF-8 bytes included, while
  // the package name is kept as given.
  EXPECT_EQ(app_url,
            "kelvars://app/callAppAutoAdaptiveEnv?vmo_downloader_channel_id=4294967295&pkg_name=com.墨岚.game"
            "&game_type=-2&extra_info=%7B%22apk_channel%22%3A%22x%20y%22%7D"
            "&report_info=%7B%22a%22%3A%22%E5%A2%A8%20%E5%B2%9A%22%2C%22z%22%3A1%7D&silent=0");
  // The install URL carries apk_channel unencoded, blank included.
  EXPECT_EQ(install_url,
            "kelvars://app/installAndNoticeDownloader?vmo_downloader_channel_id=4294967295&pkgname=com.墨岚.game"
            "&gameType=-2&apk_channel=x y&silent=1");

  // Texts of other shapes read as empty.
  for (const char* source : {"not json", "[1,2]", R"({"extra_info": {"apk_channel": 5}})", ""}) {
    // A text that is not JSON, is not an object, has a non-string apk_channel or is empty gives an
    // empty apk channel and empty report info, not an error.
    config.install_source = source;
    EXPECT_EQ(GetApkChannel(), "") << source;
    EXPECT_EQ(GetReportInfo(), "") << source;
  }
  // When extra_info and report_info are present but not objects, they still come back as their
  // JSON dumps, while apk_channel needs an object and reads as empty.
  config.install_source = R"({"extra_info": "plain", "report_info": null})";
  EXPECT_EQ(GetExtraInfo(), R"("plain")");
  EXPECT_EQ(GetReportInfo(), "null");
  EXPECT_EQ(GetApkChannel(), "");
}

}  // namespace

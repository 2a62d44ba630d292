// Headless installations end to end: the real installer (/S) in a fresh
// machine downloads the sample components from the range server, checks,
// unpacks and sets them up, writes the registry and starts the store.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "common/product_paths.h"
#include "common/utils/text.h"
#include "tests/install/end_to_end_fixture.h"
#include "tests/support/reported_events.h"
#include "tools/store_standins/record.h"

namespace {

using namespace install_test;
using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;
namespace fs = std::filesystem;

const char* const kNames[] = {"kelvars_runtime", "kelvars_applet", "kelvars_image"};

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Requests of the range server for one file.
std::vector<dltest::LoggedRequest> RequestsFor(const dltest::RangeServer& server, const std::string& name) {
  std::vector<dltest::LoggedRequest> out;
  for (const auto& r : server.Requests())
    if (r.name == name) out.push_back(r);
  return out;
}

using InstallEndToEndTest = EndToEndTest;

TEST_F(InstallEndToEndTest, CleanInstallationOfThreeComponents) {
  ServeList(SampleComponents());
  const auto r = RunInstaller({"/S", "--pullup-type", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  const std::string log = InstallLog();

  // Each archive came by the segmented downloader, was checked and set up, in the service's order.
  std::size_t at = 0;
  for (const char* name : kNames) {
    const auto requests = RequestsFor(*files_, std::string(name) + ".7z");
    ASSERT_EQ(requests.size(), 2u) << name;
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range.rfind("bytes=0-", 0), 0u);
    const auto found = log.find(std::string("] Download: download success ") + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  for (const char* name : kNames) {
    const auto found = log.find(std::string("] InstallComps: start install ") + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(log.find("] InstallMain: set registery2 success\n", at), std::string::npos);
  // The downloader's lines stand as it wrote them, one line each.
  EXPECT_NE(log.find("\nFetching file size...\nFile size: "), std::string::npos);
  EXPECT_EQ(log.find("\n\nFile size: "), std::string::npos);

  // The registry values of the engine and of the setup programs.
  EXPECT_EQ(Value(kProductKey, "InstallPath")->at("text"), "C:\\Program Files\\Morvane\\Kelvars");
  EXPECT_EQ(Value(kProductKey, "KelvarsData")->at("text"), "C:\\KelvarsData");
  EXPECT_EQ(Value(kProductKey, "Version")->at("text"), "3.6.0.12");
  for (const std::u16string sub : {u"\\Kelvars", u"\\Applet", u"\\Image"})
    EXPECT_EQ(Value(kProductKey + sub, "Version")->at("text"), "3.6.0.12");
  const std::u16string settings = std::u16string(kProductKey) + u"\\Settings\\VorovurUrive";
  EXPECT_EQ(Value(settings, "KelvarsAutoStartSwitch")->at("number"), 1);
  EXPECT_EQ(Value(settings, "DavUvareAutoStartSwitch")->at("number"), 1);
  const std::u16string entry = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvars";
  EXPECT_EQ(Value(entry, "UninstallString")->at("text"),
            "\"C:\\Program Files\\Morvane\\Kelvars\\Application\\Uninstall.exe\"");
  EXPECT_EQ(Value(entry, "DisplayVersion")->at("text"), "3.6.0.12");
  EXPECT_EQ(Value(entry, "DisplayName")->at("text"), "墨岚云匣");
  EXPECT_EQ(Value(u"SOFTWARE\\Classes\\Kelvars", "URL Protocol")->at("text"),
            "C:\\Program Files\\Morvane\\Kelvars\\Application\\KelvarsLauncher.exe");
  EXPECT_EQ(Value(u"SOFTWARE\\Classes\\Kelvars\\shell\\open\\command", "")->at("text"),
            "\"C:\\Program Files\\Morvane\\Kelvars\\Application\\KelvarsLauncher.exe\" \"%1\"");

  // Every setup program ran by its full path, with both shortcut choices on (no options).
  const auto setups = standins::ReadRecords("Setup.exe");
  ASSERT_EQ(setups.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(setups[i]["component"], kNames[i]);
    EXPECT_EQ(setups[i]["image"], std::string("C:\\KelvarsData\\Component\\") + kNames[i] + "\\Setup.exe");
    EXPECT_TRUE(setups[i]["args"].empty()) << setups[i].dump();
  }
  EXPECT_TRUE(fs::exists(HostPath(u"C:\\KelvarsData\\Component\\kelvars_image\\data\\system\\build.prop")));
  EXPECT_TRUE(fs::exists(HostPath(ProductPaths::Instance().GetApplicationDir() + u"\\KelvarsLauncher.exe")));
  // The archives stay for a later run, and start-up wrote the 7-Zip library beside them.
  const nlohmann::json list = SampleComponents();
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Md5Of(ReadHostFile(TempFile(std::string(kNames[i]) + ".7z"))), list[i]["md5"]);
  EXPECT_TRUE(fs::exists(TempFile("7za.dll")));

  // Completed, so the store was started plainly ("pullup-type" 1, no app).
  const auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"], nlohmann::json({"--from", "12"}));
  EXPECT_EQ(starts[0]["image"], utils::Utf16ToUtf8(ProductPaths::Instance().GetStoreDir()) + "\\VorovurUrive.exe");
  EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 1u);

  // A second run on the same machine finds the runtime installed and does nothing.
  const std::size_t requests = files_->Requests().size();
  ASSERT_EQ(RunInstaller({"/S", "--pullup-type", "1"}).exit_code, 0);
  EXPECT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(files_->Requests().size(), requests);
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u);
  EXPECT_EQ(StoreStarts(1, false).size(), 1u);
}

TEST_F(InstallEndToEndTest, StoreStartFollowsPullUpTypeAppAndPriority) {
  const std::string app_url = "kelvars://app/callAppAutoAdaptiveEnv?vmo_downloader_channel_id=4321&pkg_name=com.kelvars.game"
                              "&game_type=3&extra_info=&report_info=";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int priority;  // -1: no app in the configuration
    std::vector<std::string> store_args;  // empty: not started
  } cases[] = {
      {"no app, no pull-up type", {"/S"}, -1, {}},
      {"no app, silent", {"/S", "--pullup-type", "2"}, -1, {"--from", "12", "--silent", ""}},
      {"app", {"/S"}, 0, {"--from", "12", "--pseudo-protocol", app_url + "&silent=0", "--silent", ""}},
      {"app first", {"/S"}, 1, {"--from", "12", "--pseudo-protocol", app_url + "&silent=1", "--silent", ""}},
      {"app, silent", {"/S", "--pullup-type", "2"}, 0,
       {"--from", "12", "--pseudo-protocol", app_url + "&silent=1", "--silent", ""}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++ > 0) NextMachine(std::to_string(n));
    ServeList(SampleComponents());
    std::string config;
    if (c.priority >= 0)
      config = nlohmann::json({{"channel_id", 4321}, {"app_id", "com.kelvars.game"}, {"app_type", 3},
                               {"install_priority", c.priority}})
                   .dump();
    const auto r = RunInstaller(c.args, config);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ErrorReport(), "");
    if (c.store_args.empty()) {
      EXPECT_NE(InstallLog().find("] DirectlyLaunchMarket: NotifyMarketLaunch canceled.PullupType::kNone\n"),
                std::string::npos);
      EXPECT_TRUE(StoreStarts(0, false).empty());
      continue;
    }
    const auto starts = StoreStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"].get<std::vector<std::string>>(), c.store_args);
  }
}

TEST_F(InstallEndToEndTest, ArchivesInTheTemporaryFolderAreKeptOnlyWithTheirMd5) {
  nlohmann::json list = SampleComponents();
  // The runtime is there with its MD5 (announced in lower case), the applet with other bytes.
  const std::string runtime = ReadHostFile(fs::path(KELVARS_SAMPLE_COMPONENTS) / "kelvars_runtime.7z");
  WriteHostFile(TempFile("kelvars_runtime.7z"), runtime);
  WriteHostFile(TempFile("kelvars_applet.7z"), std::string(400000, 'x'));
  std::string md5 = list[0]["md5"];
  for (char& ch : md5) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  list[0]["md5"] = md5;
  ServeList(list);
  const auto r = RunInstaller();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  const std::string log = InstallLog();
  EXPECT_NE(log.find("] Download: already download md5 " + Md5Of(runtime) + "\n"), std::string::npos);
  EXPECT_EQ(CountOf(log, "already download md5"), 1u);
  EXPECT_TRUE(RequestsFor(*files_, "kelvars_runtime.7z").empty());
  EXPECT_FALSE(RequestsFor(*files_, "kelvars_applet.7z").empty());
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_applet.7z"))), list[1]["md5"]);
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u);
}

TEST_F(InstallEndToEndTest, FailuresEndWithTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json& list, nlohmann::json& script)> arrange;
    std::string report;  // the error event's codes and component
    std::vector<std::string> log_lines;
    bool key_left;  // the product key stays (no rollback before the registry steps)
  };
  const std::string wrong_md5 = "0123456789ABCDEF0123456789ABCDEF";
  const Case cases[] = {
      {"announced MD5 differs",
       [&](nlohmann::json& list, nlohmann::json&) { list[1]["md5"] = wrong_md5; },
       "error_code 7 detail_codes 0 0 0 0 current_component \"kelvars_applet\"",
       {"] Download: compare md5 fail, local md5 ", ", expect md5 " + wrong_md5 + "\n"},
       true},
      {"both transports fail",
       [this](nlohmann::json& list, nlohmann::json&) { list[0]["url"] = ArchiveUrl("missing.7z"); },
       "error_code 2 detail_codes 31 0 404 0 current_component \"kelvars_runtime\"",
       {"] DoDownload: curl download error, segdl code: 31\n",
        "] DoDownload: winhttp download error, httpcode 404, errorcode 0\n"},
       true},
      // The list came by WinHTTP after libcurl got no answer (error 1, detail code 1 the libcurl code
      // 52); the segmented download fails on its HEAD, WinHTTP fetches the runtime and resets
      // error_code and detail code 0 only; then the applet's MD5 ends the run.
      {"fallback to WinHTTP",
       [&](nlohmann::json& list, nlohmann::json& script) {
         list[0]["url"] = ArchiveUrl("kelvars_runtime.7z", "nohead");
         list[1]["md5"] = wrong_md5;
         script["answers"].insert(script["answers"].begin(), {{"action", "close"}});
       },
       "error_code 7 detail_codes 0 52 0 0 current_component \"kelvars_applet\"",
       {"] RequestCompInfo: curl post error, httpcode 0, errorcode 52\n",
        "] DoDownload: curl download error, segdl code: 31\n", "] Download: download success kelvars_runtime\n"},
       true},
      {"damaged archive",
       [this](nlohmann::json& list, nlohmann::json&) {
         const std::string damaged = "7z\xBC\xAF\x27\x1C broken";
         list[2]["md5"] = ServeBytes("kelvars_image.7z", damaged);
         list[2]["size"] = damaged.size();
       },
       "error_code 5 detail_codes 13 0 0 0 current_component \"kelvars_image\"",
       {"] InstallComps: extract file fail\n", "] InstallMain: install comps fail\n"},
       false},
      {"setup program exits 3",
       [this](nlohmann::json& list, nlohmann::json&) {
         list[1]["md5"] = ServeOwnArchive("kelvars_applet.7z", {{"name", "kelvars_applet"}, {"exit_code", 3}});
         list[1]["size"] = fs::file_size(root_.parent_path() / "kelvars_applet.7z");
       },
       "error_code 3 detail_codes 3 0 0 0 current_component \"kelvars_applet\"",
       {"] InstallComps: execute setup fail\n", "] InstallMain: install comps fail\n"},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n++ > 0) NextMachine(std::to_string(n));
    nlohmann::json list = SampleComponents();
    nlohmann::json script = {{"answers", nlohmann::json::array()}};
    c.arrange(list, script);
    script["answers"].push_back(testing_support::ListAnswer(list, "3.6.0.12"));
    service_->SetScript(script);
    const auto r = RunInstaller();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ErrorReport(), c.report);
    const std::string log = InstallLog();
    for (const auto& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(KeyExists(kProductKey), c.key_left);
    EXPECT_FALSE(Value(kProductKey, "Version").has_value());
    EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 0u);
    EXPECT_TRUE(StoreStarts(0, false).empty());
  }
}

TEST_F(InstallEndToEndTest, AnArchiveThatCameByWinHttpLeavesNoPartOfTheSegmentedDownload) {
  // Ranged answers break off half-way, so the segmented download fails and
  // leaves its temporary file and index for a resume; the whole-file GET of
  // the WinHTTP fallback brings the archive, and with it nothing is left to
  // resume.
  nlohmann::json list = SampleComponents();
  list[0]["url"] = ArchiveUrl("kelvars_runtime.7z", "shortranges");
  ServeList(list);
  const auto r = RunInstaller();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  const std::string log = InstallLog();
  EXPECT_NE(log.find("] DoDownload: curl download error, segdl code: "), std::string::npos);
  EXPECT_NE(log.find("] Download: download success kelvars_runtime\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(TempFile("kelvars_runtime.7z")));
  for (const char* leftover : {"kelvars_runtime.7z.segdl", "kelvars_runtime.7z.segindex", "kelvars_runtime.7z.segindex.new"})
    EXPECT_FALSE(fs::exists(TempFile(leftover))) << leftover;
}

TEST_F(InstallEndToEndTest, SetupExitCodesKeepAllTheirBits) {
  // One run per code on one machine, with one component whose setup program
  // ends with the code: any code but 0 fails the step with it as the detail
  // (the event writes it signed) and leaves nothing installed, so the next
  // run installs again; 0 completes.
  std::size_t events_before = 0;
  std::size_t log_before = 0;
  for (const std::uint32_t code : {1u, 255u, 256u, 1603u, 1792u, 0xC0000005u, 0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(code);
    nlohmann::json list = nlohmann::json::array({SampleComponents()[1]});
    list[0]["md5"] = ServeOwnArchive("kelvars_applet.7z", {{"name", "kelvars_applet"}, {"exit_code", code}});
    list[0]["size"] = fs::file_size(root_.parent_path() / "kelvars_applet.7z");
    ServeList(list);
    const auto r = RunInstaller();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log = InstallLog().substr(log_before);
    log_before += log.size();
    const std::string expected =
        code == 0 ? "" : "error_code 3 detail_codes " + std::to_string(static_cast<std::int32_t>(code)) +
                             " 0 0 0 current_component \"kelvars_applet\"";
    EXPECT_EQ(ErrorReport(events_before), expected);
    events_before = testing_support::ReportedEvents().size();
    EXPECT_EQ(log.find(code == 0 ? "execute setup fail" : "execute setup success"), std::string::npos);
    EXPECT_EQ(Value(kProductKey, "Version").has_value(), code == 0);
  }
  EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 1u);
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 8u);
}

TEST_F(InstallEndToEndTest, RunAfterTheFileServerDiedFetchesTheUnfinishedArchiveAgain) {
  // The file server dies two thirds into the runtime's body: the run fails
  // and keeps the temporary file and its index. The archive's one slice was
  // transferring when it failed, so it gave up its bytes: with the server
  // back, the next run fetches the archive again from its first byte.
  const nlohmann::json list = SampleComponents();
  ServeList(list);
  const long long size = list[0]["size"];
  files_->Restart({"--die-after", std::to_string(size * 2 / 3)});
  const auto first = RunInstaller();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(ErrorReport().rfind("error_code 2 detail_codes 28 ", 0), 0u) << ErrorReport();
  EXPECT_TRUE(fs::exists(TempFile("kelvars_runtime.7z.segdl")));
  EXPECT_TRUE(fs::exists(TempFile("kelvars_runtime.7z.segindex")));

  files_->Restart();
  files_->ClearLog();
  const auto second = RunInstaller();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 1u);
  std::vector<std::string> ranges;
  long long sent = 0;
  for (const auto& r : RequestsFor(*files_, "kelvars_runtime.7z")) {
    if (r.method != "GET") continue;
    ranges.push_back(r.range);
    sent += r.bytes;
  }
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=0-" + std::to_string(size - 1)});
  EXPECT_EQ(sent, size);
  EXPECT_NE(InstallLog().find("Load exist slice success."), std::string::npos);
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_runtime.7z"))), list[0]["md5"]);
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z.segdl")));
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z.segindex")));
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u);
}

TEST_F(InstallEndToEndTest, KilledInstallationResumesFromTheIndex) {
  // The first answer of the runtime's body stops halfway and then stays silent, so
  // the download is still running when its first resume index is written.
  nlohmann::json list = SampleComponents();
  list[0]["url"] = ArchiveUrl("kelvars_runtime.7z", "stallbody=60*1");
  ServeList(list);
  {
    auto installer = StartInstaller();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!fs::exists(TempFile("kelvars_runtime.7z.segindex")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(TempFile("kelvars_runtime.7z.segindex")));
    installer->Kill(SIGKILL);
    EXPECT_EQ(installer->Wait().signal, SIGKILL);
  }
  const auto first = RequestsFor(*files_, "kelvars_runtime.7z");
  ASSERT_EQ(first.size(), 2u);
  const long long size = list[0]["size"];
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z")));

  files_->ClearLog();
  const auto r = RunInstaller();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  // The second run asked only for the bytes the first one had not written.
  const auto second = RequestsFor(*files_, "kelvars_runtime.7z");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].from(), size / 2);
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_runtime.7z"))), list[0]["md5"]);
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z.segindex")));
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u);
}

}  // namespace

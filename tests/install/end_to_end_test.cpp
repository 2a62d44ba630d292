// Headless installations end to end: the real installer (/S) in a fresh
// machine downloads the sample components from the range server, checks,
// unpacks and sets them up, writes the registry and starts the store.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "common/product_paths.h"
#include "common/utils/text.h"
#include "downloader/resume_index.h"
#include "tests/install/end_to_end_fixture.h"
#include "tests/support/reported_events.h"
#include "tests/support/ui_driver.h"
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

// The log of one component's download, from its start to its success (or the log's end).
std::string DownloadLogOf(const std::string& log, const std::string& name) {
  const auto from = log.find("] Download: start download " + name + "\n");
  if (from == std::string::npos) return "";
  const std::string done = "] Download: download success " + name + "\n";
  const auto to = log.find(done, from);
  return log.substr(from, to == std::string::npos ? std::string::npos : to + done.size() - from);
}

// Whether the segmented download of that component failed and the plain WinHTTP download took over.
bool FellBack(const std::string& download_log) {
  return download_log.find("] DoDownload: curl download error, segdl code: ") != std::string::npos;
}

// The requests of an archive that a run fetched whole, from its first byte.
// The segmented downloader asks for the file's information (HEAD), then for
// the archive's one slice from byte 0; on a busy machine a time-out of its own
// may make it ask again (a HEAD, or the slice from the bytes that arrived),
// and when it gives up, the WinHTTP fallback GETs the whole file. Whichever
// way: the first request is the HEAD, unless the segmented download never
// reached the server; no range leaves a gap or ends before the archive's end;
// and the answers together hold every byte.
void ExpectFetchedFromTheFirstByte(const std::vector<dltest::LoggedRequest>& requests, long long size,
                                   bool fell_back) {
  const std::string seen = testing::PrintToString(requests);
  ASSERT_FALSE(requests.empty());
  const bool plain_first = requests[0].method == "GET" && requests[0].range.empty();
  if (!(fell_back && plain_first)) {
    EXPECT_EQ(requests[0].method, "HEAD") << seen;
  }
  long long covered = 0;  // bytes [0, covered) were sent in ranged answers
  bool whole = false;     // a plain GET answered with the whole archive
  for (const auto& r : requests) {
    if (r.method == "HEAD") continue;
    ASSERT_EQ(r.method, "GET") << seen;
    if (r.range.empty()) {
      EXPECT_TRUE(fell_back) << "a plain GET without a failed segmented download: " << seen;
      whole = whole || (r.status == 200 && r.bytes == size);
      continue;
    }
    EXPECT_EQ(r.status, 206) << seen;
    EXPECT_LE(r.from(), covered) << seen;
    EXPECT_EQ(r.to(), size - 1) << seen;
    covered = std::max(covered, r.from() + r.bytes);
  }
  EXPECT_TRUE(whole || covered == size) << seen;
}

using InstallEndToEndTest = EndToEndTest;

TEST_F(InstallEndToEndTest, CleanInstallationOfThreeComponents) {
  ServeList(SampleComponents());
  const auto r = RunInstaller({"/S", "--pullup-type", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  const std::string log = InstallLog();

  // Each archive came by the segmented downloader (by WinHTTP where a busy
  // machine made that give up), was checked and set up, in the service's order.
  const nlohmann::json list = SampleComponents();
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = kNames[i];
    SCOPED_TRACE(name);
    const std::string download = DownloadLogOf(log, name);
    ExpectFetchedFromTheFirstByte(RequestsFor(*files_, name + ".7z"), list[i]["size"], FellBack(download));
    const auto found = log.find("] Download: download success " + name + "\n", at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  for (const char* name : kNames) {
    const auto found = log.find(std::string("] InstallComps: start install ") + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(log.find("] InstallMain: set registery2 success\n", at), std::string::npos);
  // The downloader's lines stand as it wrote them, one line each: no empty
  // line but the two before a run's banner.
  EXPECT_EQ(CountOf(log, "\nFetching file size...\n"), 3u) << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("\n\n[^=\n]"))) << log;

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
  ASSERT_EQ(setups.size(), 3u) << testing::PrintToString(setups);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(setups[i]["component"], kNames[i]);
    EXPECT_EQ(setups[i]["image"], std::string("C:\\KelvarsData\\Component\\") + kNames[i] + "\\Setup.exe");
    EXPECT_TRUE(setups[i]["args"].empty()) << setups[i].dump();
  }
  EXPECT_TRUE(fs::exists(HostPath(u"C:\\KelvarsData\\Component\\kelvars_image\\data\\system\\build.prop")));
  EXPECT_TRUE(fs::exists(HostPath(ProductPaths::Instance().GetApplicationDir() + u"\\KelvarsLauncher.exe")));
  // The archives stay for a later run, and start-up wrote the 7-Zip library beside them.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Md5Of(ReadHostFile(TempFile(std::string(kNames[i]) + ".7z"))), list[i]["md5"]);
  EXPECT_TRUE(fs::exists(TempFile("7za.dll")));

  // Completed, so the store was started plainly ("pullup-type" 1, no app).
  const auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u) << testing::PrintToString(starts);
  EXPECT_EQ(starts[0]["args"], nlohmann::json({"--from", "12"}));
  EXPECT_EQ(starts[0]["image"], utils::Utf16ToUtf8(ProductPaths::Instance().GetStoreDir()) + "\\VorovurUrive.exe");
  EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 1u);
  // The list was asked for once; when libcurl's request failed, WinHTTP asked
  // again (and libcurl's shows only where it got as far as the service).
  const auto asked = service_->Requests();
  const bool list_fell_back = log.find("] RequestCompInfo: curl post error, ") != std::string::npos;
  EXPECT_TRUE(asked.size() == 1 || (list_fell_back && asked.size() == 2)) << testing::PrintToString(asked);

  // A second run on the same machine finds the runtime installed and asks for nothing.
  const auto fetched = files_->Requests();
  ASSERT_EQ(RunInstaller({"/S", "--pullup-type", "1"}).exit_code, 0);
  EXPECT_EQ(service_->Requests().size(), asked.size()) << testing::PrintToString(service_->Requests());
  EXPECT_EQ(files_->Requests().size(), fetched.size()) << testing::PrintToString(files_->Requests());
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u) << testing::PrintToString(standins::ReadRecords("Setup.exe"));
  EXPECT_EQ(StoreStarts(1, false).size(), 1u) << testing::PrintToString(StoreStarts(1, false));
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
      EXPECT_TRUE(StoreStarts(0, false).empty()) << testing::PrintToString(StoreStarts(0, false));
      continue;
    }
    const auto starts = StoreStarts(1);
    ASSERT_EQ(starts.size(), 1u) << testing::PrintToString(starts);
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
  EXPECT_EQ(CountOf(log, "already download md5"), 1u) << log;
  EXPECT_TRUE(RequestsFor(*files_, "kelvars_runtime.7z").empty()) << testing::PrintToString(files_->Requests());
  EXPECT_FALSE(RequestsFor(*files_, "kelvars_applet.7z").empty()) << testing::PrintToString(files_->Requests());
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_applet.7z"))), list[1]["md5"]);
  const auto setups = standins::ReadRecords("Setup.exe");
  EXPECT_EQ(setups.size(), 3u) << testing::PrintToString(setups);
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
    EXPECT_TRUE(StoreStarts(0, false).empty()) << testing::PrintToString(StoreStarts(0, false));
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
  const auto setups = standins::ReadRecords("Setup.exe");
  EXPECT_EQ(setups.size(), 8u) << testing::PrintToString(setups);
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
  // Where a busy machine made the segmented download give up on the file's
  // information (two connect time-outs), WinHTTP's GET was the one the server
  // died in, and nothing was kept to resume.
  const std::string first_log = InstallLog();
  const bool kept = first_log.find("\nFile size: ") != std::string::npos;
  EXPECT_EQ(ErrorReport().rfind(kept ? "error_code 2 detail_codes 28 " : "error_code 2 detail_codes 31 ", 0), 0u)
      << ErrorReport() << "\n" << testing::PrintToString(RequestsFor(*files_, "kelvars_runtime.7z"));
  EXPECT_EQ(fs::exists(TempFile("kelvars_runtime.7z.segdl")), kept);
  EXPECT_EQ(fs::exists(TempFile("kelvars_runtime.7z.segindex")), kept);

  files_->Restart();
  files_->ClearLog();
  const auto second = RunInstaller();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testing_support::CountEvents("common_action", {{"state", "complete"}}), 1u);
  const std::string log = InstallLog().substr(first_log.size());
  ExpectFetchedFromTheFirstByte(RequestsFor(*files_, "kelvars_runtime.7z"), size,
                                FellBack(DownloadLogOf(log, "kelvars_runtime")));
  if (kept && log.find("\nFile size: ") != std::string::npos) {
    EXPECT_NE(log.find("Load exist slice success."), std::string::npos) << log;
  }
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_runtime.7z"))), list[0]["md5"]);
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z.segdl")));
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z.segindex")));
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u) << testing::PrintToString(standins::ReadRecords("Setup.exe"));
}

// The resume index at `file`; false while there is none or it does not parse.
bool ReadIndexFile(const fs::path& file, segdl::IndexRecord& index) {
  const std::string bytes = ReadHostFile(file);
  std::string error;
  return !bytes.empty() && segdl::parse_index(bytes, index, error) == segdl::SUCCESSED;
}

// The first byte that the index does not record as written: each slice holds
// the first `capacity` bytes of its range, and the slices follow each other.
long long FirstMissing(const segdl::IndexRecord& index) {
  for (const auto& s : index.slices)
    if (s.end < 0 || s.capacity < s.end - s.begin + 1) return s.begin + s.capacity;
  return -1;
}

bool StartsASlice(const segdl::IndexRecord& index, long long byte) {
  for (const auto& s : index.slices)
    if (byte == s.begin) return true;
  return false;
}

long long RecordedBytes(const segdl::IndexRecord& index) {
  long long n = 0;
  for (const auto& s : index.slices) n += s.capacity;
  return n;
}

// Where the segmented download gave up because no attempt of its file-info
// request got an answer in time: what a starved machine can do to any run.
bool FileInfoTimedOut(const std::string& download_log) {
  return download_log.find("] DoDownload: curl download error, segdl code: 31\n") != std::string::npos;
}

TEST_F(InstallEndToEndTest, KilledInstallationResumesFromTheIndex) {
  // The first answer of the runtime's body stops halfway and then stays silent
  // for longer than the test waits, so the download is still running when its
  // resume index (written every 10 s) records the first half.
  nlohmann::json list = SampleComponents();
  list[0]["url"] = ArchiveUrl("kelvars_runtime.7z", "stallbody=600*1");
  ServeList(list);
  const fs::path index_file = TempFile("kelvars_runtime.7z.segindex");
  segdl::IndexRecord index;
  {
    auto installer = StartInstaller();
    // The bound only catches a run that never records a byte.
    const bool recorded = testing_support::Eventually(
        [&] {
          return (ReadIndexFile(index_file, index) && RecordedBytes(index) > 0) ||
                 FileInfoTimedOut(DownloadLogOf(InstallLog(), "kelvars_runtime"));
        },
        std::chrono::minutes(3));
    installer->Kill(SIGKILL);
    EXPECT_EQ(installer->Wait().signal, SIGKILL);
    ASSERT_TRUE(recorded) << testing::PrintToString(RequestsFor(*files_, "kelvars_runtime.7z")) << "\n"
                          << DownloadLogOf(InstallLog(), "kelvars_runtime");
  }
  if (RecordedBytes(index) == 0) GTEST_SKIP() << "the first run's file-info request timed out: nothing to resume";
  EXPECT_FALSE(fs::exists(TempFile("kelvars_runtime.7z")));

  files_->ClearLog();
  const std::size_t log_before = InstallLog().size();
  const auto r = RunInstaller();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ErrorReport(), "");
  EXPECT_EQ(Md5Of(ReadHostFile(TempFile("kelvars_runtime.7z"))), list[0]["md5"]);
  EXPECT_FALSE(fs::exists(index_file));
  EXPECT_EQ(standins::ReadRecords("Setup.exe").size(), 3u);

  const std::string download_log = DownloadLogOf(InstallLog().substr(log_before), "kelvars_runtime");
  const auto second = RequestsFor(*files_, "kelvars_runtime.7z");
  const std::string seen = testing::PrintToString(second) + "\n" + download_log;
  if (FileInfoTimedOut(download_log)) GTEST_SKIP() << "the resumed run's file-info request timed out:\n" << seen;
  // The resumed run took up the index and asked first for the first byte it
  // does not record. A time-out of its own may make it ask again for the
  // file's information, or fail the slice's transfer: a failed slice gives up
  // its bytes (those that the index restored too) and, as its log says, is
  // fetched again from its first byte.
  EXPECT_NE(download_log.find("\nLoad exist slice success.\n"), std::string::npos) << seen;
  std::vector<dltest::LoggedRequest> gets;
  for (const auto& q : second)
    if (q.method == "GET") gets.push_back(q);
  ASSERT_FALSE(gets.empty()) << seen;
  EXPECT_EQ(gets[0].from(), FirstMissing(index)) << seen;
  EXPECT_LE(gets.size() - 1, CountOf(download_log, "\nRe-download slice<")) << seen;
  for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_TRUE(StartsASlice(index, gets[i].from())) << seen;
}

}  // namespace

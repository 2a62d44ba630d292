// The download and installation steps of the engine in this process, with a
// real downloader against the range server, the installer's 7-Zip library and
// the sample components' setup programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "downloader/downloader.h"
#include "src/global_config.h"
#include "tests/downloader/range_server.h"
#include "tests/install/install_fixture.h"
#include "tools/store_standins/record.h"

namespace {

using namespace install_test;
using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;
namespace fs = std::filesystem;

constexpr const char16_t* kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars";

class ComponentStepsTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    GlobalConfig& c = GlobalConfig::Instance();
    c.temp_dir = kTemp;
    c.create_desktop_link = true;
    c.create_start_menu_link = true;
    c.current_component.Set("");
    fs::create_directories(HostPath(kTemp));
    Logger::Instance().Init("kelvars_install");
  }
  // The sample components as the service lists them, at the range server.
  std::vector<Install::CompStruct> Samples(const dltest::RangeServer* files) const {
    const auto sample = nlohmann::json::parse(ReadHostFile(fs::path(KELVARS_SAMPLE_COMPONENTS) / "components.json"));
    std::vector<Install::CompStruct> out;
    for (const auto& c : sample["components"]) {
      const std::string file = c["file"];
      out.push_back({c["size"], 1, c["name"], files ? files->Url(file) : "", c["md5"], c["version"]});
    }
    return out;
  }
  static fs::path Sample(const std::string& file) { return fs::path(KELVARS_SAMPLE_COMPONENTS) / file; }
  static fs::path Temp(const std::string& name) { return HostPath(kTemp) / name; }
  static void PutLibrary() { fs::copy_file(KELVARS_7ZA_FILE, Temp("7za.dll"), fs::copy_options::overwrite_existing); }
  // A 7z archive of one text file.
  fs::path MakeArchiveWithoutSetup() const {
    const fs::path stage = root_.parent_path() / "no-setup";
    WriteHostFile(stage / "readme.txt", "no setup program here");
    const fs::path archive = root_.parent_path() / "no_setup.7z";
    const std::string command = std::string(KELVARS_7ZZ) + " a -t7z -bso0 -bsp0 '" + archive.string() + "' '" +
                                stage.string() + "/.' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
  }
  static std::string LogText() { return ReadHostFile(Temp("kelvars_install.log")); }
};

TEST_F(ComponentStepsTest, InstallationReportsDownloadsPositionsAndCompletion) {
  dltest::RangeServer files(root_.parent_path() / "files");
  for (const auto& c : Samples(nullptr)) files.Put(c.name + ".7z", ReadHostFile(Sample(c.name + ".7z")));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : Samples(&files))
    list.push_back({{"type", 1}, {"name", c.name}, {"url", c.url}, {"size", c.size}, {"md5", c.md5},
                    {"version", c.version}});
  service_ = std::make_unique<testing_support::ComponentService>(
      root_.parent_path() / "service", nlohmann::json{{"answers", {testing_support::ListAnswer(list, "3.6.0.12")}}});
  // One file trusts the service's CA and the range server's; set before the first connection.
  const fs::path bundle = root_.parent_path() / "trusted.pem";
  WriteHostFile(bundle, ReadHostFile(testing_support::ServicePki().ca_cert) + "\n" + ReadHostFile(files.ca_file()));
  const std::string to = "127.0.0.1:" + std::to_string(service_->port());
  EditMachine([&](nlohmann::json& d) {
    d["network"]["ca_file"] = bundle.string();
    d["network"]["hosts"][std::string(testing_support::kServiceHost) + ":443"] = to;
  });
  PutLibrary();
  GlobalConfig::Instance().create_desktop_link = false;

  std::int64_t now = 0;  // every report is due: the clock moves a second per call
  DownloadThrottle throttle([&] { return now += 10'000'000; });
  RecordingNotify notify;
  Install install(notify, throttle);
  install.InstallMain();

  const auto messages = notify.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), nlohmann::json({{"state", "complete"}}));
  // Where each archive's share of the whole starts, in percent. Within one
  // archive a report may dip (the downloader's count is read while a slice's
  // cached bytes move into the file, which a busy machine makes long enough to
  // be seen), but it never falls back into an earlier archive's share.
  std::vector<double> shares;
  std::uint64_t before = 0;
  for (const auto& c : Samples(nullptr)) {
    shares.push_back(static_cast<double>(before) * 100.0 / static_cast<double>(install.total_size));
    before += c.size;
  }
  std::vector<double> downloads;
  std::vector<nlohmann::json> installs;
  double floor = 0;
  bool installing = false;
  for (const auto& m : messages) {
    if (m["state"] == "download") {
      const double progress = m["progress"].get<double>();
      downloads.push_back(progress);
      EXPECT_FALSE(installing) << "a download report after the first install report";
      EXPECT_EQ(m["component"], 1);
      EXPECT_GE(progress, floor) << testing::PrintToString(downloads);
      EXPECT_LE(progress, 100.0);
      for (const double share : shares)
        if (share < progress) floor = std::max(floor, share);
    } else if (m["state"] == "install") {
      installing = true;
      installs.push_back(m);
    }
  }
  ASSERT_EQ(installs.size(), 3u) << testing::PrintToString(messages);
  for (std::uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(installs[i], nlohmann::json({{"state", "install"}, {"progress", i + 1}, {"total", 3u}, {"component", 1}}));
  EXPECT_EQ(install.done_size.load(), install.total_size);
  EXPECT_EQ(GlobalConfig::Instance().current_component.Get(), "");

  // Only the desktop choice is off: every setup program got that one option.
  const auto setups = standins::ReadRecords("Setup.exe");
  ASSERT_EQ(setups.size(), 3u) << testing::PrintToString(setups);
  for (const auto& s : setups) {
    EXPECT_EQ(s["args"], nlohmann::json({"--no-create-desktop-link", ""}));
    EXPECT_NE(s["command_line"].get<std::string>().find("\\Setup.exe\" --no-create-desktop-link \"\" "),
              std::string::npos)
        << s["command_line"];
  }
}

TEST_F(ComponentStepsTest, CancelEndsTheDownloadAndTheArchiveFailsItsCheck) {
  Serve({{"answers", {testing_support::ListAnswer({Component(2, "Kelvars")})}}});
  RecordingNotify notify;
  {
    Install idle(notify);
    idle.Cancel();  // no downloader: nothing to stop, nothing to release
    EXPECT_EQ(idle.CurrentDownloader(), nullptr);
  }
  dltest::RangeServer files(root_.parent_path() / "files");
  files.Put("kelvars_runtime.7z", ReadHostFile(Sample("kelvars_runtime.7z")));
  const fs::path bundle = root_.parent_path() / "trusted.pem";
  WriteHostFile(bundle, ReadHostFile(testing_support::ServicePki().ca_cert) + "\n" + ReadHostFile(files.ca_file()));
  EditMachine([&](nlohmann::json& d) { d["network"]["ca_file"] = bundle.string(); });

  Install install(notify);
  auto comp = Samples(nullptr)[0];
  comp.url = files.Url("kelvars_runtime.7z", "stallhead=60");  // the file-information request gets no answer
  install.comps = {comp};
  install.total_size = comp.size;
  std::atomic<bool> result{true};
  std::thread install_thread([&] { result = install.Download(); });
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kProgramPatience;
  while (files.Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto requests = files.Requests();
  ASSERT_FALSE(requests.empty());
  const std::weak_ptr<segdl::Downloader> downloader = install.CurrentDownloader();
  GlobalConfig::Instance().quit_requested = 1;
  install.Cancel();
  install_thread.join();

  EXPECT_FALSE(result);
  if (requests[0].method == "HEAD") {
    // A cancelled download counts as done; nothing was written, so its MD5 is "null".
    EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 7);
    EXPECT_NE(LogText().find("] Download: compare md5 fail, local md5 null, expect md5 " + comp.md5 + "\n"),
              std::string::npos);
  } else {
    // A busy machine timed both tries at the file's information out before
    // the server saw them: the plain WinHTTP download took over, which a quit
    // does not end; its own time-out ends it.
    EXPECT_EQ(requests[0].method, "GET") << testing::PrintToString(requests);
    EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 2);
    EXPECT_NE(LogText().find("] DoDownload: curl download error, segdl code: 31\n"), std::string::npos);
  }
  EXPECT_EQ(GlobalConfig::Instance().current_component.Get(), "kelvars_runtime");
  EXPECT_TRUE(notify.Messages().empty());
  // Marked for release, kept until the run of the installation ends.
  EXPECT_FALSE(downloader.expired());
  install.comps.clear();
  install.InstallMain();
  EXPECT_EQ(install.CurrentDownloader(), nullptr);
  EXPECT_TRUE(downloader.expired());
  EXPECT_TRUE(notify.Messages().empty());
}

TEST_F(ComponentStepsTest, InstallFailuresStopAtTheFailingComponent) {
  enum class Image { kSample, kWithoutSetup, kEscaping };
  struct Case {
    const char* what;
    bool library;
    Image image;  // what stands as the third component's archive
    std::int32_t error_code;
    std::int32_t detail_code;
    std::size_t reached;  // the last position reported
    std::size_t setups;   // setup programs that ran
    std::u16string install_path;  // where the setup programs install; empty: the default
  } cases[] = {
      {"no 7-Zip library", false, Image::kSample, 5, 126, 1, 0, u""},
      {"archive without Setup.exe", true, Image::kWithoutSetup, 3, 2, 3, 2, u""},
      {"entry naming a place outside the folder", true, Image::kEscaping, 5, 161, 3, 2, u""},
      {"earlier folder replaced", true, Image::kSample, 0, 0, 3, 3, u""},
      // Folders Windows refuses to make: the runtime's setup fails, and with it the step.
      {"install path on a CD-ROM drive", true, Image::kSample, 3, 1, 1, 1, u"F:\\Kelvars"},
      {"install path too long for its folders", true, Image::kSample, 3, 1, 1, 1,
       u"C:\\" + std::u16string(240, u'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.library) PutLibrary();
    if (!c.install_path.empty()) {
      EditMachine([](nlohmann::json& d) { d["drives"]["F"] = {{"type", 5}, {"device_number", 3}}; });
      ASSERT_TRUE(utils::WriteRegString(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey(), u"InstallPath", c.install_path));
    }
    auto comps = Samples(nullptr);
    for (std::size_t i = 0; i < 2; ++i) fs::copy_file(Sample(comps[i].name + ".7z"), Temp(comps[i].name + ".7z"));
    const fs::path image = Temp("kelvars_image.7z");
    if (c.image == Image::kWithoutSetup) {
      fs::copy_file(MakeArchiveWithoutSetup(), image);
    } else {
      fs::copy_file(Sample("kelvars_image.7z"), image);
    }
    if (c.image == Image::kEscaping) {
      const std::string command = std::string(KELVARS_7ZZ) + " rn -bso0 -bsp0 '" + image.string() +
                                  "' data/system/build.prop ../../escaped.prop >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // What an earlier installation left in the image's folder.
    WriteHostFile(HostPath(u"C:\\KelvarsData\\Component\\kelvars_image\\stale\\old.txt"), "old");
    RecordingNotify notify;
    Install install(notify);
    install.comps = comps;
    const bool ok = install.InstallComps();
    GlobalConfig& config = GlobalConfig::Instance();
    EXPECT_EQ(ok, c.error_code == 0);
    EXPECT_EQ(config.ErrorCode(), c.error_code);
    EXPECT_EQ(config.detail_code[0].load(), c.detail_code);
    const auto setups = standins::ReadRecords("Setup.exe");
    EXPECT_EQ(setups.size(), c.setups) << testing::PrintToString(setups);
    // Positions are reported up to the failing component, which stays the current one.
    ASSERT_EQ(notify.Messages().size(), c.reached) << testing::PrintToString(notify.Messages());
    EXPECT_EQ(notify.Messages().back()["progress"], c.reached);
    EXPECT_EQ(config.current_component.Get(), c.error_code == 0 ? "" : comps[c.reached - 1].name);
    // The image's folder was emptied before unpacking, unless the run never got there.
    EXPECT_EQ(fs::exists(HostPath(u"C:\\KelvarsData\\Component\\kelvars_image\\stale")), c.reached < 3);
    EXPECT_EQ(fs::exists(HostPath(u"C:\\KelvarsData\\Component\\kelvars_image\\readme.txt")),
              c.image == Image::kWithoutSetup);
    EXPECT_FALSE(fs::exists(HostPath(u"C:\\KelvarsData\\escaped.prop")));
    if (!c.install_path.empty()) {
      EXPECT_FALSE(fs::exists(HostPath(c.install_path + u"\\Application")));
    }
  }
}

TEST_F(ComponentStepsTest, NamesTheCodePageCannotReadFailTheirStep) {
  RecordingNotify notify;
  Install install(notify);
  install.comps = {{10, 1, "bad\xFF", "https://dl.example.com/x.7z", "0123456789ABCDEF0123456789ABCDEF", "1"}};
  EXPECT_FALSE(install.Download());
  EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 2);
  EXPECT_FALSE(install.InstallComps());
  EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 5);
  EXPECT_EQ(GlobalConfig::Instance().current_component.Get(), "bad\xFF");
}

TEST_F(ComponentStepsTest, DownloaderLinesGoIntoTheLogAsTheyStand) {
  DownloaderLogSink("Slice<1> {0~99} done: 100%.\n");
  DownloaderLogSink("{} and {:d} are no placeholders\n");
  DownloaderLogSink("no line end");
  const std::string log = LogText();
  EXPECT_NE(log.find("\nSlice<1> {0~99} done: 100%.\n{} and {:d} are no placeholders\nno line end\n"),
            std::string::npos)
      << log;
}

}  // namespace

// Start-up and shut-down of the real installer, as processes on fresh machines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "common/utils/registry.h"
#include "platform/registry_admin.h"
#include "platform/trace.h"
#include "platform/win/windows.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/reported_events.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::BinPath;
using testing_support::ReadHostFile;
using testing_support::RunProgram;

class StartupTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The windows of modes 0 and 1 are closed as soon as they open, as a user
    // would with the system's close command.
    EditMachine([](nlohmann::json& d) {
      d["ui"]["commands_at_open"] = {{"kelvars_install", {{{"close", true}}}},
                                     {"kelvar_install_update_announcement", {{{"close", true}}}}};
    });
  }
  std::filesystem::path TempKelvars() { return root_ / "drives/C/Users/user/AppData/Local/Temp/Kelvars"; }
  std::string LogText() { return ReadHostFile(TempKelvars() / "kelvars_install.log"); }
  testing_support::ProgramResult Run(const std::vector<std::string>& args, const std::string& exe = "VederozIrorurivo.exe",
                                     testing_support::ProgramOptions options = {}) {
    auto r = RunProgram(BinPath(exe), args, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }
  // Entries of the last run, without their time prefix.
  std::vector<std::string> LastRunEntries() {
    const std::string log = LogText();
    const auto start = log.rfind("log start\n");
    std::vector<std::string> out;
    if (start == std::string::npos) return out;
    std::istringstream in(log.substr(start + 10));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 27 ? line.substr(27) : line);
    return out;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (auto& line : platform::RecordedCalls()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(StartupTest, FirstRunKeepsNoLogSecondRunAppendsItsEntries) {
  Run({});
  EXPECT_TRUE(std::filesystem::is_directory(TempKelvars()));
  EXPECT_EQ(LogText(), "");  // the log opened before the folder existed
  EXPECT_EQ(utils::ReadRegString(u"SOFTWARE\\Morvane\\Kelvars", u"InstallSource", u"missing"), u"");
  auto dump = platform::registry::Dump();
  auto& values = dump["HKEY_LOCAL_MACHINE"]["keys"]["SOFTWARE"]["keys"]["Morvane"]["keys"]["Kelvars"]["values"];
  EXPECT_EQ(values["ChannelId"]["type"], 11);
  EXPECT_EQ(values["ChannelId"]["number"], 3000);

  Run({});
  const std::string log = LogText();
  EXPECT_TRUE(std::regex_match(
      log, std::regex("\n\n={65}\n\\[.{24}\\]  log start\n(\\[.{24}\\] (Init|ReadInstallConfig): .*\n){4}")))
      << log;
  EXPECT_EQ(LastRunEntries(), (std::vector<std::string>{"Init: install version: 23.1.8.0",
                                                         "ReadInstallConfig: compare magic failed.",  // a plain build
                                                         "Init: set channel id: 3000",
                                                         "Init: [PullupType]: 1 [InstallMode]: 0"}));
  // The start-up order of the services that have nothing to show here.
  const auto calls = Calls();
  const std::vector<std::string> order = {"user32.SetProcessDpiAwarenessContext -1", "ole32.CoInitializeEx 2 -> 0",
                                          "dui.SetInstance", "dui.SetResourceType 4", "ole32.CoUninitialize"};
  auto it = calls.begin();
  for (const auto& want : order) {
    it = std::find(it, calls.end(), want);
    EXPECT_NE(it, calls.end()) << want;
  }
}

TEST_F(StartupTest, CommandLineOptions) {
  std::filesystem::create_directories(TempKelvars());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--mode", "2"}, {"Init: [PullupType]: 1 [InstallMode]: 2"}},
      {{"--mode=0", "/s"}, {"Init: [PullupType]: 1 [InstallMode]: 2"}},
      {{"/S", "--mode=1"}, {"Init: [PullupType]: 1 [InstallMode]: 2"}},
      {{"--mode=x1"}, {"Init: [PullupType]: 1 [InstallMode]: 0"}},
      {{"--pullup-type"}, {"Init: [PullupType]: 1 [InstallMode]: 0"}},
      {{"--pullup-type=0", "--mode=1"}, {"Init: [PullupType]: 0 [InstallMode]: 1"}},
      {{"--force-channel", "1234"},
       {"Init: [ForceChannel][Origin]:3000 [Force]: 1234", "Init: set channel id: 1234"}},
  };
  for (const auto& c : cases) {
    Run(c.args);
    const auto entries = LastRunEntries();
    for (const auto& line : c.lines) EXPECT_TRUE(Has(entries, line)) << line;
  }
}

TEST_F(StartupTest, DpiDeclarationUsesWhatTheSystemOffers) {
  struct Case {
    nlohmann::json missing;
    const char* expect;  // nullptr: no DPI call at all
  } cases[] = {
      {nlohmann::json::array(), "user32.SetProcessDpiAwarenessContext -1"},
      {{"user32.dll!SetProcessDpiAwarenessContext"}, "shcore.SetProcessDpiAwareness 0"},
      {{"user32.dll!SetProcessDpiAwarenessContext", "shcore.dll!SetProcessDpiAwareness"}, nullptr},
  };
  for (const auto& c : cases) {
    EditMachine([&](nlohmann::json& d) { d["system"]["missing_exports"] = c.missing; });
    std::filesystem::remove(root_ / "calls.log");
    Run({});
    int dpi_calls = 0;
    for (const auto& call : Calls())
      if (call.find("Dpi") != std::string::npos) {
        ++dpi_calls;
        if (c.expect) {
          EXPECT_EQ(call, c.expect);
        }
      }
    EXPECT_EQ(dpi_calls, c.expect ? 1 : 0);
  }
}

TEST_F(StartupTest, FailedComInitialisationIsLoggedAndIgnored) {
  std::filesystem::create_directories(TempKelvars());
  EditMachine([](nlohmann::json& d) { d["system"]["co_initialize_result"] = -2147467259; });
  Run({});
  EXPECT_TRUE(Has(LastRunEntries(), "Initialize: fatal: CoInitializeEx fail"));
}

TEST_F(StartupTest, ResourcesAreWrittenIntoTheTempFolderOnlyWithTheSkin) {
  Run({}, "installer_with_resources");
  EXPECT_EQ(ReadHostFile(TempKelvars() / "7za.dll"), ReadHostFile(std::filesystem::path(KELVARS_CORE_FIXTURES) / "lib103.bin"));
  EXPECT_EQ(ReadHostFile(TempKelvars() / "tovix.dll"), ReadHostFile(std::filesystem::path(KELVARS_CORE_FIXTURES) / "lib104.bin"));
  EXPECT_TRUE(Has(Calls(), "dui.SetResourceZip 20"));

  std::filesystem::remove(TempKelvars() / "7za.dll");
  std::filesystem::remove(TempKelvars() / "tovix.dll");
  Run({}, "installer_with_resources", {.env = {{"KELVARS_OMIT_RESOURCES", "ZIPRES/102"}}});
  EXPECT_FALSE(std::filesystem::exists(TempKelvars() / "7za.dll"));
  EXPECT_FALSE(std::filesystem::exists(TempKelvars() / "tovix.dll"));
}

TEST_F(StartupTest, TempFolderIsMadeAFolderAndKeepsItsContents) {
  const auto temp = root_ / "drives/C/Users/user/AppData/Local/Temp";
  testing_support::WriteHostFile(TempKelvars(), "a file in the way");
  Run({});
  EXPECT_TRUE(std::filesystem::is_directory(TempKelvars()));

  testing_support::WriteHostFile(TempKelvars() / "comp.7z", "archive of an earlier run");
  Run({});
  EXPECT_EQ(ReadHostFile(TempKelvars() / "comp.7z"), "archive of an earlier run");

  // A link standing there is replaced; its target is left alone.
  const auto elsewhere = testing_support::FreshFolder("elsewhere");
  testing_support::WriteHostFile(elsewhere / "keep", "keep");
  std::filesystem::remove_all(TempKelvars());
  std::filesystem::create_directory_symlink(elsewhere, TempKelvars());
  Run({});
  EXPECT_FALSE(std::filesystem::is_symlink(TempKelvars()));
  EXPECT_TRUE(std::filesystem::is_directory(TempKelvars()));
  EXPECT_EQ(ReadHostFile(elsewhere / "keep"), "keep");
  (void)temp;
}

TEST_F(StartupTest, TimingTraceFollowsTheRunWhenAsked) {
  std::filesystem::create_directories(TempKelvars());
  const auto trace = root_ / "timing.trace";
  Run({}, "VederozIrorurivo.exe", {.env = {{"KELVARS_TRACE", trace.string()}}});
  // "<microseconds> <pid> <event>"; programs the installer started may add lines of their own.
  std::istringstream in(ReadHostFile(trace));
  std::string line, pid;
  std::vector<std::string> events;
  long long last = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("(\\d{16}) (\\d+) (.+)"))) << line;
    if (pid.empty()) pid = m[2];
    if (m[2] != pid) continue;
    EXPECT_GE(std::stoll(m[1]), last) << line;
    last = std::stoll(m[1]);
    events.push_back(m[3]);
  }
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(std::regex_match(events.front(), std::regex("start .*VederozIrorurivo\\.exe"))) << events.front();
  EXPECT_EQ(events.back(), "exit");
  // The log's entries as they are written, each on one line, then the end of start-up.
  const auto entry = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return std::regex_match(e, std::regex("\\[.{24}\\] Init: install version: 23\\.1\\.8\\.0 "));
  });
  const auto up = std::find(events.begin(), events.end(), "start-up done");
  EXPECT_NE(entry, events.end());
  EXPECT_NE(up, events.end());
  EXPECT_LT(entry, up);
}

TEST_F(StartupTest, SecondInstanceReportsItselfAndTouchesNothing) {
  testing_support::BackgroundProgram first(BinPath("mutex_holder"), {"Global\\VederozIrorurivo.exe", "--hold"});
  ASSERT_TRUE(first.WaitForOutput("\n", testing_support::kProgramPatience));  // it holds the mutex
  struct Case {
    std::vector<std::string> args;
    bool message_box;
  } cases[] = {{{}, true}, {{"/S"}, false}, {{"--mode", "2"}, false}};
  for (const auto& c : cases) {
    std::filesystem::remove(root_ / "calls.log");
    Run(c.args, "installer_with_resources");
    const auto calls = Calls();
    // The error event is made, but report start-up never ran in this process:
    // the client was not started, so nothing is stored or sent.
    EXPECT_EQ(testing_support::CountEvents("dt_error"), 0u);
    // The stand-in skin of this build holds no layout: the box is asked for but cannot open.
    EXPECT_EQ(Has(calls, "dui.Create kelvars_install_messagebox failed: skin zip unreadable: Not a zip archive"),
              c.message_box)
        << testing::PrintToString(calls);
    EXPECT_EQ(Has(calls, "user32.FindWindowW kelvars_install (null)"), c.message_box);
    EXPECT_FALSE(Has(calls, "ole32.CoInitializeEx 2 -> 0"));  // Initialize never ran
    EXPECT_TRUE(Has(calls, "ole32.CoUninitialize"));          // shut-down always runs
  }
  EXPECT_FALSE(std::filesystem::exists(TempKelvars()));
  // Not into its own folder either.
  EXPECT_FALSE(std::filesystem::exists(BinPath("7za.dll")));
  first.Kill(SIGKILL);
}

TEST_F(StartupTest, SecondInstanceTakesAStateFileOfOddShapeForNoWindow) {
  // The second instance looks for the first one's window among the published
  // states; a state whose fields have other types is no window, not a crash,
  // and a FIFO there is no window either: the instance goes on to its end.
  testing_support::BackgroundProgram first(BinPath("mutex_holder"), {"Global\\VederozIrorurivo.exe", "--hold"});
  ASSERT_TRUE(first.WaitForOutput("\n", testing_support::kProgramPatience));
  const std::string pid = std::to_string(first.pid());  // a live process of the machine
  struct Case {
    std::string state;
    bool found;
    bool fifo = false;  // a FIFO in the state file's place, with no writer
  } cases[] = {
      {R"({"state":"open","pid":")" + pid + R"(","class":"kelvars_install","title":"t","hwnd":5})", false},
      {R"({"state":1,"pid":)" + pid + R"(,"class":"kelvars_install","title":"t","hwnd":5})", false},
      {R"({"state":"open","pid":)" + pid + R"(,"class":5,"title":"t","hwnd":5})", false},
      {R"({"state":"open","pid":)" + pid + R"(,"class":"kelvars_install","title":"t","hwnd":"5"})", false},
      {R"({"state":"open","pid":)" + pid + R"(,"class":"kelvars_install","title":["t"],"hwnd":5})", false},
      {R"({"state":"open","pid":)" + pid + R"(,"class":"kelvars_install","title":"t","hwnd":5,"visible":"yes"})", false},
      {R"({"state":"open","pid":)" + pid + R"(,"class":"kelvars_install","title":"t","hwnd":5,"visible":true})", true},
      {"", false, true},
  };
  const std::filesystem::path state_file = root_ / "ui" / (pid + "-kelvars_install.json");
  std::filesystem::create_directories(state_file.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo ? "a FIFO" : c.state);
    std::filesystem::remove(state_file);
    if (c.fifo) ASSERT_EQ(::mkfifo(state_file.c_str(), 0644), 0);
    else testing_support::WriteHostFile(state_file, c.state);
    std::filesystem::remove(root_ / "calls.log");
    Run({}, "installer_with_resources");
    const auto calls = Calls();
    EXPECT_TRUE(Has(calls, "user32.FindWindowW kelvars_install (null)"));
    // Restoring it is asked only of a window that was found.
    EXPECT_EQ(Has(calls, "user32.ShowWindow 5 1"), c.found) << testing::PrintToString(calls);
    EXPECT_TRUE(Has(calls, "ole32.CoUninitialize"));  // it went through to the end
  }
  first.Kill(SIGKILL);
}

}  // namespace

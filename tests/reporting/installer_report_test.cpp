// Report start-up and the environment-status report of the real installer,
// run as a process on fresh machines with the product installed, so that its
// window opens at the complete card and waits to be closed.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/utils/process.h"
#include "common/utils/registry.h"
#include "platform/trace.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/reported_events.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Fields;
using testing_support::HostPath;

using testing_support::kProductKey;

class InstallerReportTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // An installed product: the headless run reports its start and does nothing else.
    utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"2.3.4.5");
    for (const char16_t* exe : {u"VorovurUrive.exe", u"Kelvars.exe"})
      testing_support::WriteHostFile(
          HostPath(u"C:\\Program Files\\Morvane\\Kelvars\\Application\\2.3.4.5\\" + std::u16string(exe)), "stand-in");
  }
  // Runs the installer with its window (at the complete card, as the product
  // is installed) and closes the window once the environment-status event is
  // reported and, when `vt_state_written`, the virtualisation state recorded.
  // Both come from detached threads; a run that shuts down first loses them,
  // as the analytics transport stops at shut-down. `took`: how long the run
  // took to get there.
  testing_support::ProgramResult RunUntilReported(const fs::path& exe, bool vt_state_written,
                                                  std::chrono::steady_clock::duration* took = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    testing_support::BackgroundProgram installer(exe, {});
    const auto deadline = start + testing_support::kProgramPatience;
    auto reported = [&] { return testing_support::CountEvents("env_status") > env_reports_; };
    while (std::chrono::steady_clock::now() < deadline &&
           !(reported() && (!vt_state_written || State(u"VtState").has_value())))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reported());
    if (took != nullptr) *took = std::chrono::steady_clock::now() - start;
    ++env_reports_;
    const testing_support::UiWindow window(installer.pid(), "kelvars_install");
    window.Await();
    EXPECT_EQ(window.Send({{"close", true}}), "ok");
    return installer.Wait();
  }
  static std::optional<std::uint64_t> State(const char16_t* name) {
    return utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, name);
  }
  // The last run's environment-status event: its own fields, then the common
  // and volatile parameters that the client adds to every event.
  static Fields EnvStatus() {
    Fields last;
    for (const auto& e : testing_support::ReportedEvents())
      if (e.code == "env_status") last = e.fields;
    return last;
  }
  int CallsStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : platform::RecordedCalls())
      if (line.substr(line.find(' ') + 1).rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::size_t env_reports_ = 0;
};

TEST_F(InstallerReportTest, StartUpHandsTheClientItsRecordParametersAndTheMachinesState) {
  EditMachine([](json& d) {
    d["cpu"] = {{"architecture", 9}, {"brand", "AMD Ryzen 7 5800X 8-Core Processor"}};
    d["processor"] = {{"vendor_id", "AuthenticAMD"}, {"svm", true}, {"virt_firmware_enabled", true},
                      {"second_level_address_translation", false}, {"active_processors", 16}};
    d["display"] = {{"width", 1920}, {"height", 1080}};
    d["opengl"] = {{"vendor", "ATI Technologies Inc."}, {"renderer", "Radeon HD 5450"}, {"version", "4.5.13399 Compatibility"}};
    d["wmic"] = {{"Win32_ComputerSystem", {{"HypervisorPresent", false}}},
                 {"Win32_BaseBoard", {{"Manufacturer", "Acme Boards Inc."}}}};
  });
  std::chrono::steady_clock::duration took{};
  const auto r = RunUntilReported(testing_support::BinPath("VederozIrorurivo.exe"), true, &took);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A run that lasted the limit on a wmic child (a loaded machine can hold one
  // up that long) may have ended it and taken no answer; never a wrong one.
  const bool wmic_may_have_ended = took >= utils::kCaptureTimeLimit;

  // The client's store is in the report folder under the application key; the
  // client is not in debug mode, so it writes no log of its own.
  EXPECT_TRUE(fs::exists(fs::path(testing_support::ReportStoreFolder()) / "kc_KLVRSINSTALL2318_0e.db"));
  EXPECT_FALSE(fs::exists(testing_support::BinPath("kestor_report.log")));
  const Fields env = EnvStatus();
  for (const auto& [key, value] : Fields{{"architecture", "x64"},
                                         {"cpu_vendor", "AMD"},
                                         {"cpu_model", "AMD Ryzen 7 5800X 8-Core Processor"},
                                         {"logic_cpu_core_number", "16"},
                                         {"resolution", "1920x1080"},
                                         {"dpi", "1.00"},
                                         {"graphics_type", "Radeon HD 5450"},
                                         {"graphics_vendor", "AMD"},
                                         {"opengl_version", "4.5.13399"},
                                         {"t36", ""},
                                         {"install_source", ""},
                                         // volatile parameters, read when the event is made
                                         {"region", "CN"},
                                         {"media_channel", "2000"}})
    EXPECT_EQ(env.count(key) ? env.at(key) : "<absent>", value) << key;

  EXPECT_TRUE(testing_support::HasFields(
      env, {{"source", "VederozIrorurivo.exe"}, {"vt_state", "1"}, {"vt_support", "1"}, {"ept_state", "0"}}))
      << testing::PrintToString(env);
  const std::string hyperv = env.count("hyperv_state") ? env.at("hyperv_state") : "<absent>";
  const std::string board = env.count("base_board_vendor") ? env.at("base_board_vendor") : "<absent>";
  EXPECT_TRUE(hyperv == "0" || (wmic_may_have_ended && hyperv == "-1")) << hyperv;
  EXPECT_TRUE(board == "AcmeBoardsInc." || (wmic_may_have_ended && board.empty())) << board;
  // Both threads asked; each wmic query ran once (one ended at the limit may
  // have been ended before it got as far as its record).
  for (const char* query : {"WMIC.exe path Win32_ComputerSystem get HypervisorPresent",
                            "WMIC.exe BaseBoard get Manufacturer"}) {
    const int runs = CallsStartingWith(query);
    EXPECT_TRUE(runs == 1 || (wmic_may_have_ended && runs == 0))
        << query << ": " << runs << " runs\n" << testing::PrintToString(platform::RecordedCalls());
  }
  EXPECT_TRUE(State(u"HyperVState") == 0u || (wmic_may_have_ended && !State(u"HyperVState")));
  EXPECT_EQ(State(u"VtState"), 1u);
}

TEST_F(InstallerReportTest, WithoutWmicOnAnotherVendorNothingIsKnown) {
  fs::remove(HostPath(u"C:\\Windows\\System32\\wbem\\WMIC.exe"));
  EditMachine([](json& d) { d["processor"] = {{"vendor_id", "HygonGenuine"}, {"virt_firmware_enabled", false}}; });
  const auto r = RunUntilReported(testing_support::BinPath("VederozIrorurivo.exe"), false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Fields env = EnvStatus();
  EXPECT_EQ(env.at("hyperv_state"), "-1");
  EXPECT_EQ(env.at("vt_support"), "-1");
  EXPECT_EQ(env.at("vt_state"), "0");
  EXPECT_EQ(env.at("base_board_vendor"), "");
  EXPECT_EQ(env.count("appid"), 0u);
  EXPECT_FALSE(State(u"HyperVState").has_value());
}

TEST_F(InstallerReportTest, DeviceIdentifierOnlyWithTheLibraryBesideTheInstaller) {
  EditMachine([](json& d) { d["wmic"] = {{"Win32_ComputerSystem", {{"HypervisorPresent", true}}}}; });
  const fs::path exe = HostPath(u"C:\\Users\\user\\Downloads\\VederozIrorurivo.exe");
  fs::create_directories(exe.parent_path());
  fs::copy_file(testing_support::BinPath("VederozIrorurivo.exe"), exe);
  auto t36 = [&] {
    const auto r = RunUntilReported(exe, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return EnvStatus()["t36"];
  };
  EXPECT_EQ(t36(), "");
  fs::copy_file(KELVARS_TOVIX_FILE, exe.parent_path() / "tovix.dll");
  const std::string id = t36();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(t36(), id);
}

}  // namespace

// Report start-up and the environment-status report of the real installer,
// run as a process on fresh machines (headless, with the product installed,
// so that it only starts up, reports and ends).
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/utils/registry.h"
#include "platform/trace.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/report_calls.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Fields;
using testing_support::HostPath;

constexpr const char16_t* kProductKey = u"SOFTWARE\\Morvane\\Kelvars";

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
  void TearDown() override {
    if (release_ != nullptr) win::CloseHandle(release_);
  }

  // Runs the installer headless and holds it at its shut-down until the
  // environment-status event is reported and, when `vt_state_written`, the
  // virtualisation state is recorded: both come from detached threads.
  testing_support::ProgramResult RunHeld(const fs::path& exe, bool vt_state_written) {
    if (release_ != nullptr) win::CloseHandle(release_);
    release_ = win::CreateSemaphoreW(nullptr, 0, 10, u"Global\\test-report-release");
    EditMachine([](json& d) {
      d["system"]["hold_at_call"] = {
          {{"call", "ole32.CoUninitialize"}, {"release", "Global\\test-report-release"}, {"timeout_ms", 60000}}};
    });
    testing_support::BackgroundProgram installer(exe, {"/S"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto reported = [&] {
      for (const auto& e : testing_support::ReportedEvents(static_cast<unsigned>(installer.pid())))
        if (e.code == "env_status") return true;
      return false;
    };
    while (std::chrono::steady_clock::now() < deadline &&
           !(reported() && (!vt_state_written || State(u"VtState").has_value())))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    win::ReleaseSemaphore(release_, 1, nullptr);
    pid_ = static_cast<unsigned>(installer.pid());
    return installer.Wait();
  }
  static std::optional<std::uint64_t> State(const char16_t* name) {
    return utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, name);
  }
  Fields EnvStatus() const {
    for (const auto& e : testing_support::ReportedEvents(pid_))
      if (e.code == "env_status") return e.fields;
    return {};
  }
  int CallsStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : platform::RecordedCalls())
      if (line.substr(line.find(' ') + 1).rfind(prefix, 0) == 0) ++n;
    return n;
  }

  win::HANDLE release_ = nullptr;
  unsigned pid_ = 0;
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
  const auto r = RunHeld(testing_support::BinPath("VederozIrorurivo.exe"), true);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const Fields config = testing_support::ClientCallFields("InitSDK", pid_);
  EXPECT_EQ(config, (Fields{{"app_key", "KLVRSINSTALL2318"},
                            {"upload_type", "1"},
                            {"debug", "0"},
                            {"db_dir", "C:\\Users\\user\\AppData\\Roaming\\Morvane\\Kelvars\\db"},
                            {"enable_storage", "1"},
                            {"stop_timeout_ms", "1000"}}));
  Fields common = testing_support::ClientCallFields("set_common_params", pid_);
  EXPECT_EQ(common.size(), 19u);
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
                                         {"install_source", ""}})
    EXPECT_EQ(common[key], value) << key;
  EXPECT_TRUE(testing_support::ClientCalled("set_volatile_params", pid_));

  // Report start-up comes before the DPI declaration, in the client's order.
  std::vector<std::string> order;
  for (const auto& line : platform::RecordedCalls(pid_))
    for (const char* call : {"not built yet: KestorClient::InitSDK", "not built yet: KestorClient::set_common_params",
                             "not built yet: KestorClient::set_volatile_params", "user32.SetProcessDpiAwarenessContext"})
      if (line.rfind(call, 0) == 0) order.push_back(call);
  EXPECT_EQ(order, (std::vector<std::string>{"not built yet: KestorClient::InitSDK",
                                              "not built yet: KestorClient::set_common_params",
                                              "not built yet: KestorClient::set_volatile_params",
                                              "user32.SetProcessDpiAwarenessContext"}));

  EXPECT_EQ(EnvStatus(), (Fields{{"source", "VederozIrorurivo.exe"},
                                 {"hyperv_state", "0"},
                                 {"vt_state", "1"},
                                 {"vt_support", "1"},
                                 {"ept_state", "0"},
                                 {"base_board_vendor", "AcmeBoardsInc."}}));
  // Both threads asked; each wmic query ran once.
  EXPECT_EQ(CallsStartingWith("WMIC.exe path Win32_ComputerSystem get HypervisorPresent"), 1);
  EXPECT_EQ(CallsStartingWith("WMIC.exe BaseBoard get Manufacturer"), 1);
  EXPECT_EQ(State(u"HyperVState"), 0u);
  EXPECT_EQ(State(u"VtState"), 1u);
}

TEST_F(InstallerReportTest, WithoutWmicOnAnotherVendorNothingIsKnown) {
  fs::remove(HostPath(u"C:\\Windows\\System32\\wbem\\WMIC.exe"));
  EditMachine([](json& d) { d["processor"] = {{"vendor_id", "HygonGenuine"}, {"virt_firmware_enabled", false}}; });
  const auto r = RunHeld(testing_support::BinPath("VederozIrorurivo.exe"), false);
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
    const auto r = RunHeld(exe, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return testing_support::ClientCallFields("set_common_params", pid_)["t36"];
  };
  EXPECT_EQ(t36(), "");
  fs::copy_file(KELVARS_TOVIX_FILE, exe.parent_path() / "tovix.dll");
  const std::string id = t36();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(t36(), id);
}

}  // namespace

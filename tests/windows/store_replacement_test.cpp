// Install mode 1: the announcement, the install window that installs at once
// onto the older phone-manager product's drive, and that product's removal.
#include <gtest/gtest.h>

#include <signal.h>

#include "common/utils/registry.h"
#include "tests/windows/windows_fixture.h"
#include "tools/store_standins/record.h"

namespace {

using namespace windows_test;
using testing_support::BinPath;
using testing_support::HostPath;
using testing_support::UiWindow;
namespace fs = std::filesystem;

// Machine-wide uninstall key where InstallSibling records the older product's folder. Only when
// this key is present does the update test expect the install to go to drive D and the uninstaller
// in that folder to be run; the drive-C test runs without it.
constexpr const char16_t* kSiblingKey =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}";
// Per-user key that holds UpdatedPath and UpdatedVersion. The update test expects both values to
// be gone once the installer has exited, and the closed-announcement test expects both to stay.
constexpr const char16_t* kSiblingUserKey = u"Software\\Morvane\\DIVozarEvuzoza";

class StoreReplacementTest : public WindowsTest {
 protected:
  // The older product in D:\Apps\PhoneManager, running, with its per-user values.
  void InstallSibling() {
    // Gives the emulated machine a drive D with the fields shown, so that a folder on it can exist
    // and be picked as the install drive.
    EditMachine([](nlohmann::json& d) { d["drives"]["D"] = {{"type", 3}, {"device_number", 1}}; });
    const fs::path folder = HostPath(u"D:\\Apps\\PhoneManager");
    fs::create_directories(folder);
    for (const char* exe : {"DIVozarEvuzoza.exe", "uninstall.exe"}) fs::copy_file(BinPath(exe), folder / exe);
    utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kSiblingKey, u"InstallPath", u"D:\\Apps\\PhoneManager");
    for (const char16_t* name : {u"UpdatedPath", u"UpdatedVersion"})
      utils::WriteRegString(win::HKEY_CURRENT_USER, kSiblingUserKey, name, u"x");
    // Kept running in the background so the installer has a live process of the older product to
    // end.
    sibling_ = std::make_unique<testing_support::BackgroundProgram>(folder / "DIVozarEvuzoza.exe",
                                                                    std::vector<std::string>{});
    // Waits until the program has written its one record, so the installer is started only once
    // the sibling is surely running.
    ASSERT_TRUE(testing_support::Eventually([] { return standins::ReadRecords("DIVozarEvuzoza.exe").size() == 1; }));
  }
  // True only when the value exists. If the key itself cannot be opened, every value reads as
  // absent, so a deleted key gives false for both names.
  bool UserValue(const char16_t* name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, kSiblingUserKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
      return false;
    const bool there = win::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
    win::RegCloseKey(key);
    return there;
  }
  std::unique_ptr<testing_support::BackgroundProgram> sibling_;
};

TEST_F(StoreReplacementTest, UpdateInstallsOntoTheSiblingsDriveAndRemovesIt) {
  InstallSibling();
  ServeSamples();
  // In mode 1 the announcement window comes first, and the main window appears only after it
  // closes.
  Start({"--mode", "1"});
  const UiWindow announcement = Window(kAnnouncementClass);
  nlohmann::json s = announcement.Await();
  EXPECT_EQ(s["title"], "kelvar_install_update_announcement");
  EXPECT_EQ(s["size"], nlohmann::json({464, 480}));
  EXPECT_TRUE(s["icon"].is_null());
  EXPECT_EQ(s["ex_style"], 0x100);
  EXPECT_EQ(TextOf(s, "update_btn"), "立即更新");
  EXPECT_TRUE(AwaitEvent("dt_imp", "old_pcvmo_update_announcement", "old_pcvmo_update_announcement"));
  EXPECT_EQ(announcement.Click("update_btn"), "ok");
  // The update button closes the announcement with code 1. Closing it through its command channel
  // gives code 0, as the second test shows.
  EXPECT_EQ(announcement.Await(Closed())["close_code"], 1);

  // No start card: the installation runs at once, without a close button until it ends.
  const UiWindow main = Window(kMainClass);
  s = main.Await();
  EXPECT_EQ(s["title"], "kelvars_install");
  EXPECT_TRUE(s["icon"].is_null());
  EXPECT_FALSE(Shown(s, "close_btn"));
  EXPECT_TRUE(Shown(s, "installing_card"));
  // Same folder tail as in the drive-C test, but on the sibling's drive D.
  EXPECT_EQ(TextOf(s, "install_path_edit"), "D:\\Program Files\\Morvane\\Kelvars");
  EXPECT_TRUE(AwaitEvent("dt_imp", "old_pcvmo_update_announcement", "update_btn"));
  // Waits up to kProgramPatience for the complete card and the close button to be shown together,
  // because the close button appears only when the install has ended.
  s = main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card") && Shown(m, "close_btn"); },
                 testing_support::kProgramPatience);

  // The older product: its program ended, its uninstaller run from its folder, the folder it left removed.
  EXPECT_EQ(sibling_->Wait().signal, SIGKILL);
  const auto uninstalls = standins::ReadRecords("uninstall.exe");
  ASSERT_EQ(uninstalls.size(), 1u) << nlohmann::json(uninstalls).dump();
  EXPECT_EQ(uninstalls[0]["image"], "D:\\Apps\\PhoneManager\\uninstall.exe");
  EXPECT_FALSE(fs::exists(HostPath(u"D:\\Apps\\PhoneManager")));
  // Only the product's own folder is removed; its parent folder stays.
  EXPECT_TRUE(fs::exists(HostPath(u"D:\\Apps")));
  // The calls log must hold both adjustments of the privilege, one with the value 2 and one with
  // the value 0.
  EXPECT_TRUE(CallsHave("advapi32.AdjustTokenPrivileges SeDebugPrivilege 2"));
  EXPECT_TRUE(CallsHave("advapi32.AdjustTokenPrivileges SeDebugPrivilege 0"));
  EXPECT_EQ(utils::ReadRegString(install_test::kProductKey, u"InstallPath", u""),
            u"D:\\Program Files\\Morvane\\Kelvars");
  // The per-user values survive the install itself and are removed only after complete_btn, once
  // the installer exits.
  EXPECT_TRUE(UserValue(u"UpdatedPath"));

  EXPECT_EQ(main.Click("complete_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  EXPECT_FALSE(UserValue(u"UpdatedPath"));
  EXPECT_FALSE(UserValue(u"UpdatedVersion"));
  const auto starts = StoreStarts(1);
  EXPECT_EQ(starts.size(), 1u) << nlohmann::json(starts).dump();
}

// Closing the announcement must leave everything untouched: no request reaches the service, the
// user values stay, no uninstaller runs and no main window publishes a state.
TEST_F(StoreReplacementTest, ClosingTheAnnouncementInstallsNothing) {
  InstallSibling();
  ServeSamples();
  Start({"--mode", "1"});
  const UiWindow announcement = Window(kAnnouncementClass);
  announcement.Await();
  EXPECT_EQ(announcement.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(announcement.State()["close_code"], 0);
  EXPECT_TRUE(service_->Requests().empty()) << nlohmann::json(service_->Requests()).dump();
  EXPECT_TRUE(UserValue(u"UpdatedPath"));
  EXPECT_TRUE(UserValue(u"UpdatedVersion"));
  EXPECT_TRUE(standins::ReadRecords("uninstall.exe").empty())
      << nlohmann::json(standins::ReadRecords("uninstall.exe")).dump();
  EXPECT_FALSE(Window(kMainClass).State().is_object());
  // The installer leaves the sibling running in this case, so the test ends it itself.
  sibling_->Kill(SIGKILL);
}

// Without InstallSibling there is no drive D and no uninstall key.
TEST_F(StoreReplacementTest, WithoutTheSiblingTheRuntimeGoesToDriveC) {
  ServeSamples();
  Start({"--mode", "1"});
  const UiWindow announcement = Window(kAnnouncementClass);
  announcement.Await();
  EXPECT_EQ(announcement.Click("update_btn"), "ok");
  const UiWindow main = Window(kMainClass);
  EXPECT_EQ(TextOf(main.Await(), "install_path_edit"), "C:\\Program Files\\Morvane\\Kelvars");
  main.Await([](const nlohmann::json& m) { return Shown(m, "install_complete_card") && Shown(m, "close_btn"); },
             testing_support::kProgramPatience);
  // No recorded folder: no uninstaller is looked for.
  EXPECT_TRUE(standins::ReadRecords("uninstall.exe").empty())
      << nlohmann::json(standins::ReadRecords("uninstall.exe")).dump();
  // After the install, close_btn answers running and opens the message box; the installer exits 0
  // only once that box is confirmed.
  EXPECT_EQ(main.Click("close_btn"), "running");
  const UiWindow box = Window(kBoxClass);
  box.Await();
  EXPECT_EQ(box.Click("confirm_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StoreReplacementTest, InstalledRuntimeShowsOnlyTheCompleteCard) {
  // A registered version plus both executables in that version's Application folder count as an
  // installed runtime. The main window then opens straight on the complete card, with no
  // announcement, no close button and no served components.
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"2.3.4.5");
  for (const char16_t* exe : {u"VorovurUrive.exe", u"Kelvars.exe"})
    testing_support::WriteHostFile(
        HostPath(u"C:\\Program Files\\Morvane\\Kelvars\\Application\\2.3.4.5\\" + std::u16string(exe)), "stand-in");
  Start({"--mode", "1"});
  const UiWindow main = Window(kMainClass);
  const nlohmann::json s = main.Await();
  EXPECT_TRUE(Shown(s, "install_complete_card"));
  EXPECT_FALSE(Shown(s, "close_btn"));
  EXPECT_FALSE(Window(kAnnouncementClass).State().is_object());
  EXPECT_EQ(main.Click("complete_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
}

}  // namespace

// Product keys and folders, the installed test, the channel id rule.
#include <gtest/gtest.h>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "platform/win/windows.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::WriteHostFile;

class ProductPathsTest : public testing_support::MachineTest {
 protected:
  // Each test starts with the product name set, since every key and folder checked below is built
  // from it.
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Instance().Init(u"Kelvars");
  }
  // Reads ChannelId from the product's root key into an 8-byte buffer. v starts at 0, so a missing
  // value reads as 0. When type_out is given, it receives the stored registry type, so a test can
  // check the value was rewritten as a QWORD.
  std::uint64_t ChannelIdQword(win::DWORD* type_out = nullptr) {
    win::HKEY k = nullptr;
    win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars", 0, win::KEY_READ, &k);
    std::uint64_t v = 0;
    win::DWORD size = 8, type = 0;
    win::RegQueryValueExW(k, u"ChannelId", nullptr, &type, reinterpret_cast<win::BYTE*>(&v), &size);
    win::RegCloseKey(k);
    if (type_out) *type_out = type;
    return v;
  }
};

TEST_F(ProductPathsTest, KeysAndFolders) {
  auto& p = ProductPaths::Instance();
  EXPECT_EQ(p.GetRegKey(ProductComponent::kRoot), u"SOFTWARE\\Morvane\\Kelvars");
  EXPECT_EQ(p.GetRegKey(ProductComponent::kRuntime), u"SOFTWARE\\Morvane\\Kelvars\\Kelvars");
  EXPECT_EQ(p.GetRegKey(ProductComponent::kBox), u"SOFTWARE\\RodazedIza");
  EXPECT_EQ(p.GetRegKey(ProductComponent::kApplet), u"SOFTWARE\\Morvane\\Kelvars\\Applet");
  EXPECT_EQ(p.GetStoreSettingsKey(), u"SOFTWARE\\Morvane\\Kelvars\\Settings\\VorovurUrive");
  EXPECT_EQ(p.ProgramFilesDir(), u"C:\\Program Files\\Morvane\\Kelvars");
  // No runtime version: the store folder is the "1.0.0.0" subfolder, created on asking.
  EXPECT_EQ(p.GetStoreDir(), u"C:\\Program Files\\Morvane\\Kelvars\\Application\\1.0.0.0");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "drives/C/Program Files/Morvane/Kelvars/Application/1.0.0.0"));
  // InstallPath as REG_EXPAND_SZ is taken as it stands.
  win::HKEY k = nullptr;
  win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars", 0, nullptr, 0, win::KEY_WRITE, nullptr,
                       &k, nullptr);
  const std::u16string v = u"D:\\K";
  // 10 bytes is the four UTF-16 characters of "D:\K" plus the terminator: 5 units of 2 bytes.
  win::RegSetValueExW(k, u"InstallPath", 0, win::REG_EXPAND_SZ, reinterpret_cast<const win::BYTE*>(v.c_str()), 10);
  win::RegCloseKey(k);
  EXPECT_EQ(p.GetInstallPath(), u"D:\\K");
}

TEST_F(ProductPathsTest, AppDataFallsBackWhenTheShellHasNoFolder) {
  // Removes the shell's folder 26. GetDbDir then lands under C:\Program Files\Appdata instead.
  EditMachine([](nlohmann::json& d) { d["special_folders"].erase("26"); });
  // SetUp's Init ran before the edit; this second Init runs on the edited machine.
  ProductPaths::Instance().Init(u"Kelvars");
  EXPECT_EQ(ProductPaths::Instance().GetDbDir(), u"C:\\Program Files\\Appdata\\Morvane\\Kelvars\\db");
}

TEST_F(ProductPathsTest, InstalledNeedsVersionAndBothExecutables) {
  auto& p = ProductPaths::Instance();
  EXPECT_FALSE(p.IsInstalled());
  // The Version alone is not enough: it names the store subfolder, and VorovurUrive.exe and
  // Kelvars.exe must both be in it.
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"5.1.0.2");
  const auto store = root_ / "drives/C/Program Files/Morvane/Kelvars/Application/5.1.0.2";
  WriteHostFile(store / "VorovurUrive.exe", "x");
  EXPECT_FALSE(p.IsInstalled());
  WriteHostFile(store / "Kelvars.exe", "x");
  EXPECT_TRUE(p.IsInstalled());
}

TEST_F(ProductPathsTest, ChannelIdIsRecordedOnceUnlessZeroOrMistyped) {
  auto& p = ProductPaths::Instance();
  // Trace: 3000 is stored on the first call, and 77 leaves it because a non-zero id is already
  // recorded. Once the value is zeroed, 77 is written. Over a string value, 12 is written as a
  // QWORD. SetChannelId returns true in every one of these calls.
  ASSERT_TRUE(p.SetChannelId(3000));
  EXPECT_EQ(ChannelIdQword(), 3000u);
  ASSERT_TRUE(p.SetChannelId(77));
  EXPECT_EQ(ChannelIdQword(), 3000u);  // a recorded non-zero id stays
  utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars", u"ChannelId", 0);
  ASSERT_TRUE(p.SetChannelId(77));
  EXPECT_EQ(ChannelIdQword(), 77u);
  // Stores ChannelId as a string, the wrong type, to check that it is overwritten and not kept.
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars", u"ChannelId", u"9");
  ASSERT_TRUE(p.SetChannelId(12));
  win::DWORD type = 0;
  EXPECT_EQ(ChannelIdQword(&type), 12u);
  EXPECT_EQ(type, win::REG_QWORD);
}

}  // namespace

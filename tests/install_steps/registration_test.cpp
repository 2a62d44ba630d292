// The uninstall entry and the kelvars:// URL class in the machine's registry.
#include <gtest/gtest.h>

#include "common/utils/registry.h"
#include "platform/registry_admin.h"
#include "src/registration.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr const char16_t* kEntry = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvars";
constexpr const char16_t* kClass = u"SOFTWARE\\Classes\\Kelvars";  // HKEY_CLASSES_ROOT\Kelvars
constexpr const char16_t* kUninstaller = u"C:\\Program Files\\Morvane\\Kelvars\\Application\\Uninstall.exe";
constexpr const char16_t* kLauncher = u"C:\\Program Files\\Morvane\\Kelvars\\Application\\KelvarsLauncher.exe";

// TearDown clears the refusals, so a blocked write does not carry over into the next test.
class RegistrationTest : public testing_support::MachineTest {
 protected:
  void TearDown() override { platform::registry::ClearRefusals(); }
  // A missing value reads as "<missing>", so absent values and empty values are told apart.
  static std::u16string Value(const std::u16string& key, const std::u16string& name) {
    return utils::ReadRegString(key, name, u"<missing>");
  }
  // Writes the entry with the uninstaller as both the uninstall command and the icon.
  static bool WriteEntry(const std::u16string& version) {
    return WriteUninstallEntry(registration::kEntryName, kUninstaller, kUninstaller, registration::kDisplayName,
                               version, registration::kPublisher);
  }
};

TEST_F(RegistrationTest, UninstallEntryIsWrittenAndRewritten) {
  // Writing twice checks that the second write overwrites the values, leaving the later version.
  ASSERT_TRUE(WriteEntry(u"3.6.0.11"));
  ASSERT_TRUE(WriteEntry(u"3.6.0.12"));
  EXPECT_EQ(Value(kEntry, u"DisplayIcon"), kUninstaller);
  EXPECT_EQ(Value(kEntry, u"DisplayName"), u"墨岚云匣");
  EXPECT_EQ(Value(kEntry, u"DisplayVersion"), u"3.6.0.12");
  EXPECT_EQ(Value(kEntry, u"Publisher"), registration::kPublisher);
  // Quoted, so the path with blanks runs as one program.
  EXPECT_EQ(Value(kEntry, u"UninstallString"), std::u16string(u"\"") + kUninstaller + u"\"");
  // A command that already starts with a quote is stored unchanged, arguments included.
  ASSERT_TRUE(WriteUninstallEntry(u"Kelvars", u"\"C:\\x y\\u.exe\" /S", kUninstaller, u"n", u"v", u"p"));
  EXPECT_EQ(Value(kEntry, u"UninstallString"), u"\"C:\\x y\\u.exe\" /S");  // already quoted: as given
}

TEST_F(RegistrationTest, RefusedPublisherStillWritesTheRest) {
  // Only writes to Publisher are refused. The call reports failure, but the other values are still
  // written.
  platform::registry::Refuse(u"HKLM\\" + std::u16string(kEntry), u"Publisher", platform::registry::Refusal::kWrite);
  EXPECT_FALSE(WriteEntry(u"3.6.0.12"));
  EXPECT_EQ(Value(kEntry, u"Publisher"), u"<missing>");
  EXPECT_EQ(Value(kEntry, u"DisplayVersion"), u"3.6.0.12");
  EXPECT_EQ(Value(kEntry, u"UninstallString"), std::u16string(u"\"") + kUninstaller + u"\"");
}

TEST_F(RegistrationTest, UrlClassRunsTheLauncherWithTheUrl) {
  // Registered twice to check that registering over an existing class still succeeds.
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(RegisterUrlProtocol(u"Kelvars", u"Kelvars class", kLauncher));
  EXPECT_EQ(Value(kClass, u""), u"Kelvars class");
  EXPECT_EQ(Value(kClass, u"URL Protocol"), kLauncher);
  EXPECT_EQ(Value(std::u16string(kClass) + u"\\DefaultIcon", u""), std::u16string(kLauncher) + u",1");
  // shell and shell\open get no default value; the RegOpenKeyExW below checks that the open key
  // itself exists.
  EXPECT_EQ(Value(std::u16string(kClass) + u"\\shell", u""), u"<missing>");  // the key only
  EXPECT_EQ(Value(std::u16string(kClass) + u"\\shell\\open", u""), u"<missing>");
  EXPECT_EQ(Value(std::u16string(kClass) + u"\\shell\\open\\command", u""),
            std::u16string(u"\"") + kLauncher + u"\" \"%1\"");
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_CLASSES_ROOT, u"Kelvars\\shell\\open", 0, win::KEY_READ, &key), 0);
  win::RegCloseKey(key);

  // A step that fails does not stop the later ones.
  platform::registry::Refuse(u"HKCR\\Kelvars\\DefaultIcon", std::nullopt, platform::registry::Refusal::kWrite);
  // With DefaultIcon refused, the call returns false, yet the command key still points to the new
  // launcher path.
  EXPECT_FALSE(RegisterUrlProtocol(u"Kelvars", u"Kelvars class", u"D:\\Other\\KelvarsLauncher.exe"));
  EXPECT_EQ(Value(std::u16string(kClass) + u"\\shell\\open\\command", u""), u"\"D:\\Other\\KelvarsLauncher.exe\" \"%1\"");
}

}  // namespace

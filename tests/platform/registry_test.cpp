// The registry store: names without case, raw bytes and types, Windows codes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/registry_admin.h"
#include "platform/win/registry.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

class RegistryTest : public testing_support::MachineTest {
 protected:
  // EXPECT rather than ASSERT lets the helper return a value. On failure the test goes on with k
  // as the call left it, starting from nullptr.
  win::HKEY Create(win::HKEY root, const char16_t* path) {
    win::HKEY k = nullptr;
    EXPECT_EQ(win::RegCreateKeyExW(root, path, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, nullptr),
              win::ERROR_SUCCESS);
    return k;
  }
};

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  win::HKEY k = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars");
  const win::BYTE data[] = {1, 2, 3};  // odd sizes and no NUL are kept as they are
  ASSERT_EQ(win::RegSetValueExW(k, u"InstallPath", 0, win::REG_SZ, data, 3), win::ERROR_SUCCESS);
  // The second write names the value in another case, so it replaces the first one's data;
  // enumeration finds a single value, still spelled InstallPath.
  ASSERT_EQ(win::RegSetValueExW(k, u"INSTALLPATH", 0, win::REG_SZ, data, 3), win::ERROR_SUCCESS);
  win::RegCloseKey(k);

  win::HKEY r = nullptr;
  // Every component of the path is spelled in another case than at creation.
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"software\\MORVANE\\kelvars", 0, win::KEY_READ, &r),
            win::ERROR_SUCCESS);
  win::WCHAR name[64];
  win::DWORD chars = 64, type = 0;
  ASSERT_EQ(win::RegEnumValueW(r, 0, name, &chars, nullptr, &type, nullptr, nullptr), win::ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"InstallPath");
  EXPECT_EQ(win::RegEnumValueW(r, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), win::ERROR_NO_MORE_ITEMS);

  win::DWORD size = 0;
  // A null data pointer asks only for the type and size: REG_SZ and the 3 bytes stored.
  ASSERT_EQ(win::RegQueryValueExW(r, u"installpath", nullptr, &type, nullptr, &size), win::ERROR_SUCCESS);
  EXPECT_EQ(type, win::REG_SZ);
  EXPECT_EQ(size, 3u);
  win::BYTE small[2];
  size = 2;
  // A 2-byte buffer for the 3-byte value fails with ERROR_MORE_DATA and sets size to the 3 bytes
  // needed.
  EXPECT_EQ(win::RegQueryValueExW(r, u"InstallPath", nullptr, &type, small, &size), win::ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(win::RegQueryValueExW(r, u"missing", nullptr, &type, nullptr, &size), win::ERROR_FILE_NOT_FOUND);
  // Opened for reading only: no writes.
  EXPECT_EQ(win::RegSetValueExW(r, u"x", 0, win::REG_SZ, data, 2), win::ERROR_ACCESS_DENIED);
  win::RegCloseKey(r);
}

TEST_F(RegistryTest, KeysWithSubkeysCannotBeDeletedAndMissingKeysAreNotFound) {
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\B"));
  // A still has subkey B, so deleting it is refused. Once B is gone the delete succeeds, and a
  // third delete of A reports it missing.
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\B"), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A"), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A"), win::ERROR_FILE_NOT_FOUND);
  win::HKEY k = nullptr;
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A", 0, win::KEY_READ, &k),
            win::ERROR_FILE_NOT_FOUND);
  // A handle on a deleted key reports it.
  win::HKEY t = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Gone");
  // t was opened before the delete and stays open, so a query on it gets ERROR_KEY_DELETED.
  ASSERT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Gone"), win::ERROR_SUCCESS);
  win::DWORD size = 0;
  EXPECT_EQ(win::RegQueryValueExW(t, u"x", nullptr, nullptr, nullptr, &size), win::ERROR_KEY_DELETED);
  win::RegCloseKey(t);
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClassesAndWow6432NodeIsPlain) {
  // A key made under HKEY_CLASSES_ROOT is found at HKLM\SOFTWARE\Classes.
  win::HKEY k = Create(win::HKEY_CLASSES_ROOT, u"kelvars");
  win::RegCloseKey(k);
  win::HKEY r = nullptr;
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\kelvars", 0, win::KEY_READ, &r),
            win::ERROR_SUCCESS);
  win::RegCloseKey(r);
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\X"));
  // KEY_WOW64_32KEY does not redirect SOFTWARE\X to the WOW6432Node\X made above, so the key is
  // not found.
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, win::KEY_READ | win::KEY_WOW64_32KEY, &r),
            win::ERROR_FILE_NOT_FOUND);
  // HKCU is a tree of its own.
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"SOFTWARE\\Classes\\kelvars", 0, win::KEY_READ, &r),
            win::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, RefusalsMakeWritesAndDeletesFail) {
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R"));
  // Refusals are set per path and kind. A write refusal makes a KEY_WRITE open fail while KEY_READ
  // still opens, a delete refusal stops RegDeleteKeyW, and a create refusal covers SOFTWARE\New
  // before that key exists.
  platform::registry::Refuse(u"HKLM\\SOFTWARE\\R", std::nullopt, platform::registry::Refusal::kWrite);
  platform::registry::Refuse(u"HKLM\\SOFTWARE\\R", std::nullopt, platform::registry::Refusal::kDelete);
  platform::registry::Refuse(u"HKLM\\SOFTWARE\\New", std::nullopt, platform::registry::Refusal::kCreate);
  win::HKEY k = nullptr;
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R", 0, win::KEY_WRITE, &k),
            win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R", 0, win::KEY_READ, &k), win::ERROR_SUCCESS);
  win::RegCloseKey(k);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, win::KEY_READ, nullptr, &k,
                                 nullptr),
            win::ERROR_ACCESS_DENIED);
  // Clearing lifts every refusal at once, so the delete that failed before now succeeds.
  platform::registry::ClearRefusals();
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R"), win::ERROR_SUCCESS);
}

TEST_F(RegistryTest, SeveralProcessesShareOneStore) {
  // Threads stand in for writers here; the store's transactions are what is tested.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Four threads each write their own key, K0 to K3, 50 times. The last value written is i = 49,
    // so after the joins there must be exactly four keys, each holding 49.
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::u16string path = u"SOFTWARE\\Load\\K" + std::u16string(1, static_cast<char16_t>(u'0' + t));
        win::HKEY k = nullptr;
        win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, win::KEY_WRITE, nullptr, &k,
                             nullptr);
        std::uint64_t v = static_cast<std::uint64_t>(i);
        // v is passed as its 8 raw bytes, the size a REG_QWORD holds.
        win::RegSetValueExW(k, u"n", 0, win::REG_QWORD, reinterpret_cast<const win::BYTE*>(&v), 8);
        win::RegCloseKey(k);
      }
    });
  }
  for (auto& w : writers) w.join();
  auto dump = platform::registry::Dump();
  // Dump nests a key's subkeys under keys and its values under values, with a REG_QWORD's value
  // under number.
  const auto& load = dump["HKEY_LOCAL_MACHINE"]["keys"]["SOFTWARE"]["keys"]["Load"]["keys"];
  ASSERT_EQ(load.size(), 4u);
  for (auto& [name, key] : load.items()) EXPECT_EQ(key["values"]["n"]["number"], 49);
}

}  // namespace

namespace {

TEST_F(RegistryTest, CommandLineToolSharesTheStore) {
  using testing_support::BinPath;
  using testing_support::RunProgram;
  // The value name and the data are separate arguments, so their spaces stay inside them.
  auto r = RunProgram(BinPath("regtool"), {"set", "HKCR\\kelvars", "URL Protocol", "REG_SZ", "C:\\x y\\L.exe"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  win::HKEY k = nullptr;
  // The key was written through HKCR by another process and is opened here through
  // HKLM\SOFTWARE\Classes with another case; 0 is ERROR_SUCCESS.
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Kelvars", 0, win::KEY_READ, &k), 0);
  win::RegCloseKey(k);
  // The value name is asked for in lower case.
  r = RunProgram(BinPath("regtool"), {"get", "HKLM\\SOFTWARE\\Classes\\kelvars", "url protocol"});
  EXPECT_EQ(r.out, "C:\\x y\\L.exe\n");
  // A refusal set by the tool holds in this process too: the in-process delete is refused, and the
  // tool's own delete-key then exits with 1.
  r = RunProgram(BinPath("regtool"), {"refuse", "HKCR\\kelvars", "delete"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_CLASSES_ROOT, u"kelvars"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunProgram(BinPath("regtool"), {"delete-key", "HKCR\\kelvars"}).exit_code, 1);
}

}  // namespace

// Registry, text and folder helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/utils/folders.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/win/windows.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::WriteHostFile;

class UtilsTest : public testing_support::MachineTest {
 protected:
  void Raw(const char16_t* name, win::DWORD type, const std::vector<win::BYTE>& bytes) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\U", 0, nullptr, 0, win::KEY_WRITE, nullptr, &k,
                                   nullptr),
              win::ERROR_SUCCESS);
    win::RegSetValueExW(k, name, 0, type, bytes.data(), static_cast<win::DWORD>(bytes.size()));
    win::RegCloseKey(k);
  }
};

std::vector<win::BYTE> Wide(std::u16string s, bool nul = true) {
  if (nul) s.push_back(0);
  std::vector<win::BYTE> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

TEST_F(UtilsTest, ReadRegStringTakesOnlyWholeTerminatedStrings) {
  struct Case {
    const char16_t* name;
    win::DWORD type;
    std::vector<win::BYTE> bytes;
    std::u16string expect;
  } cases[] = {
      {u"sz", win::REG_SZ, Wide(u"C:\\x"), u"C:\\x"},
      {u"expand", win::REG_EXPAND_SZ, Wide(u"%TEMP%\\x"), u"%TEMP%\\x"},  // never expanded
      {u"no_nul", win::REG_SZ, Wide(u"abc", false), u"dflt"},
      {u"odd", win::REG_SZ, {'a', 0, 'b', 0, 0}, u"dflt"},
      {u"inner_nul", win::REG_SZ, Wide(std::u16string(u"a\0b", 3)), u"a"},
      {u"dword", win::REG_DWORD, {1, 0, 0, 0}, u"dflt"},
      {u"one_byte", win::REG_SZ, {0}, u"dflt"},
      {u"empty", win::REG_SZ, Wide(u""), u""},
  };
  for (const auto& c : cases) Raw(c.name, c.type, c.bytes);
  // The type is streamed into the failure message so a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(utils::ReadRegString(u"SOFTWARE\\U", c.name, u"dflt"), c.expect) << (int)c.type;
  // A key that does not exist gives the default as well.
  EXPECT_EQ(utils::ReadRegString(u"SOFTWARE\\Missing", u"x", u"dflt"), u"dflt");
}

TEST_F(UtilsTest, WritersCreateKeysAndDeleteRegTreeRemovesNestedKeys) {
  ASSERT_TRUE(utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"", u""));
  EXPECT_EQ(utils::ReadRegString(u"SOFTWARE\\T", u"", u"none"), u"none");  // key only, no value
  ASSERT_TRUE(utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"", u"default"));
  EXPECT_EQ(utils::ReadRegString(u"SOFTWARE\\T", u"", u"none"), u"default");
  // The writers create every missing key on the path, here A, B and C at once, and D beside B.
  ASSERT_TRUE(utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\B\\C", u"n", 0x0102030405060708ull));
  ASSERT_TRUE(utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\D", u"s", u"v"));
  win::HKEY k = nullptr;
  // The stored value is read back through the raw API, so its type and byte layout are checked,
  // not what a reader makes of them.
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\B\\C", 0, win::KEY_READ, &k), 0);
  win::BYTE q[8];
  win::DWORD size = 8, type = 0;
  // 0x0102030405060708 comes back as bytes 08 07 06 05 04 03 02 01.
  ASSERT_EQ(win::RegQueryValueExW(k, u"n", nullptr, &type, q, &size), 0);
  win::RegCloseKey(k);
  EXPECT_EQ(type, win::REG_QWORD);
  EXPECT_EQ(q[0], 0x08);  // least significant byte first
  // T still holds the nested A\B\C and A\D, so the delete has to descend before it removes T.
  EXPECT_TRUE(utils::DeleteRegTree(u"SOFTWARE\\T"));
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, win::KEY_READ, &k), win::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(utils::DeleteRegTree(u"SOFTWARE\\T"));  // already gone
}

TEST_F(UtilsTest, TextHelpers) {
  // Per these cases, letters and "-._~" stay; a space becomes %20 and a slash %2F, in upper-case
  // hex.
  EXPECT_EQ(utils::UrlEncode("a b/c~"), "a%20b%2Fc~");
  // Each byte is encoded alone, so a byte above 0x7F becomes a single %XX.
  EXPECT_EQ(utils::UrlEncode("\xE4-._"), "%E4-._");
  // Only %, +, &, # and control bytes up to 0x1F, and 0x7F, are escaped; spaces, quotes, slashes
  // and multi-byte UTF-8 pass through unchanged.
  EXPECT_EQ(utils::UrlEncodeQueryBreakers("a b\"|;=/?墨~%+&#\x01\x1F\x7F"), "a b\"|;=/?墨~%25%2B%26%23%01%1F%7F");
  EXPECT_EQ(utils::ReplaceAll("a\\b", "\\", "\\\\"), "a\\\\b");
  // The scan runs left to right without overlap: "aaa" with "aa" gives "b", then the last "a"
  // stays.
  EXPECT_EQ(utils::ReplaceAll("aaa", "aa", "b"), "ba");
  // The literal is read only up to its embedded zero, so "x" never reaches the converter; the
  // round trip keeps the two-byte é.
  EXPECT_EQ(utils::Utf16ToUtf8(utils::Utf8ToUtf16("K\xC3\xA9lvars\0x")), "K\xC3\xA9lvars");
  // With an explicit length the zero is kept: three bytes give three UTF-16 units.
  EXPECT_EQ(utils::Utf8ToUtf16(std::string("a\0b", 3)).size(), 3u);
}

TEST_F(UtilsTest, FolderHelpers) {
  // root_ holds each drive letter's contents under drives/<letter> on the host.
  WriteHostFile(root_ / "drives/C/file", "x");
  EXPECT_TRUE(utils::CreateDirectoryTree(u"C:\\file"));  // exists as something: true, nothing made
  EXPECT_TRUE(utils::CreateDirectoryTree(u"C:\\a\\b\\c"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "drives/C/a/b/c"));
  // A path that runs through a file cannot be made.
  EXPECT_FALSE(utils::CreateDirectoryTree(u"C:\\file\\sub"));
  // What Windows refuses to create is a false result: a CD-ROM drive, a
  // folder path of 248 characters (its parents are made as far as they fit).
  EditMachine([](nlohmann::json& d) { d["drives"]["F"] = {{"type", 5}, {"device_number", 3}}; });
  EXPECT_FALSE(utils::CreateDirectoryTree(u"F:\\Games\\Kelvars"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "drives/F/Games"));
  // The parent is 3 + 200 = 203 characters; the full path is 203 + 1 + 44 = 248.
  const std::u16string parent = u"C:\\" + std::u16string(200, u'p');
  const std::u16string too_long = parent + u"\\" + std::u16string(44, u'c');
  EXPECT_FALSE(utils::CreateDirectoryTree(too_long));
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(parent)));
  EXPECT_FALSE(std::filesystem::exists(testing_support::HostPath(too_long)));
  // With the "\\?\" prefix, the same 248-character path and a further level are both made.
  EXPECT_TRUE(utils::CreateDirectoryTree(u"\\\\?\\" + too_long + u"\\deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(too_long + u"\\deeper")));

  // A link inside the tree is removed itself; what it points to stays.
  const auto outside = testing_support::FreshFolder("outside");
  WriteHostFile(outside / "keep.txt", "keep");
  WriteHostFile(root_ / "drives/C/t/x/f.txt", "f");
  // A host symlink inside the tree points at a folder outside it.
  ASSERT_EQ(::symlink(outside.c_str(), (root_ / "drives/C/t/link").c_str()), 0);
  EXPECT_TRUE(utils::RemoveTree(u"C:\\t"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "drives/C/t"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));

  // A file held open keeps its folder; the other entries go.
  WriteHostFile(root_ / "drives/C/h/open.txt", "o");
  WriteHostFile(root_ / "drives/C/h/other.txt", "x");
  // The open handle shares only reading, so open.txt cannot be deleted while it is held.
  win::UniqueHandle held(win::CreateFileW(u"C:\\h\\open.txt", win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  // RemoveTree keeps deleting the other entries after one fails, and reports false.
  EXPECT_FALSE(utils::RemoveTree(u"C:\\h"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "drives/C/h/open.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "drives/C/h/other.txt"));
  // Closing the handle lets the next removal succeed.
  held.reset();
  EXPECT_TRUE(utils::RemoveTree(u"C:\\h"));
  EXPECT_FALSE(utils::RemoveTree(u"C:\\h"));  // gone: false

  EXPECT_EQ(utils::GetSpecialFolderPath(win::CSIDL_PROGRAM_FILES), u"C:\\Program Files");
  EditMachine([](nlohmann::json& d) { d["special_folders"].erase("38"); });
  // With that entry removed from the machine description, the lookup gives an empty optional.
  EXPECT_FALSE(utils::GetSpecialFolderPath(win::CSIDL_PROGRAM_FILES).has_value());
}

}  // namespace

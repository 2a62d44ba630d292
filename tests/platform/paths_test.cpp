// Windows paths on the emulated machine: mapping, normalisation, files.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/internal/paths.h"
#include "platform/internal/utf.h"
#include "platform/win/windows.h"
#include "tests/support/machine_fixture.h"

using testing_support::HostPath;
using testing_support::MachineTest;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

namespace {

// Tests use root_ from MachineTest, under which each machine drive is a host folder
// drives/<letter>.
class PathsTest : public MachineTest {};

TEST_F(PathsTest, NormalisesLikeGetFullPathName) {
  win::SetCurrentDirectoryW(u"C:\\Users");
  struct Case {
    std::u16string in, full;
  } cases[] = {
      {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},   {u"c:/a//b/./c", u"C:\\a\\b\\c"}, {u"\\\\?\\C:\\x\\y", u"C:\\x\\y"},
      {u"rel\\f.txt", u"C:\\Users\\rel\\f.txt"}, {u"\\root", u"C:\\root"},   {u"C:\\a\\name. . ", u"C:\\a\\name"},
      {u"C:\\..\\..\\x", u"C:\\x"},        {u"C:", u"C:\\Users"},
  };
  for (const auto& c : cases) {
    std::u16string full;
    ASSERT_EQ(platform::FullWindowsPath(c.in, full), win::ERROR_SUCCESS);
    EXPECT_EQ(full, c.full);
  }
  std::u16string full;
  // A '<' in a name is rejected as invalid, and a \\server\share path gets ERROR_BAD_PATHNAME.
  EXPECT_EQ(platform::FullWindowsPath(u"C:\\a<b", full), win::ERROR_INVALID_NAME);
  EXPECT_EQ(platform::FullWindowsPath(u"\\\\server\\share\\x", full), win::ERROR_BAD_PATHNAME);
}

TEST_F(PathsTest, DrivesMapToMachineFoldersAndBack) {
  EXPECT_EQ(HostPath(u"C:\\Windows"), root_ / "drives" / "C" / "Windows");
  EXPECT_EQ(platform::WindowsPathOf(root_ / "drives" / "C" / "Program Files" / "x.exe"), u"C:\\Program Files\\x.exe");
  // /usr/bin/env lies outside root_/drives, so it comes back under Z: with its host components
  // joined by backslashes.
  EXPECT_EQ(platform::WindowsPathOf("/usr/bin/env"), u"Z:\\usr\\bin\\env");
  // A drive the machine does not have.
  EXPECT_EQ(win::GetFileAttributesW(u"Q:\\x"), win::INVALID_FILE_ATTRIBUTES);
  // A missing drive reports a missing path, not a missing file.
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST_F(PathsTest, ExistingNamesAreFoundWithoutCase) {
  // The host file is spelled Report.TXT under Data, while CreateFileW asks for c:\DATA\report.txt,
  // so the open succeeds only through a match that ignores case.
  WriteHostFile(root_ / "drives/C/Data/Report.TXT", "hello");
  win::UniqueHandle h(win::CreateFileW(u"c:\\DATA\\report.txt", win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                       win::OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  char buf[16] = {};
  win::DWORD got = 0;
  // The 16-byte buffer is larger than the 5-byte file, so got decides how much is compared.
  ASSERT_TRUE(win::ReadFile(h.get(), buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "hello");
}

TEST_F(PathsTest, FileErrorsAreWindowsErrors) {
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, while a missing last name under an
  // existing folder gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(win::CreateFileW(u"C:\\nope\\f", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::CreateFileW(u"C:\\f", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);

  // CREATE_ALWAYS over an existing file succeeds and says so.
  WriteHostFile(root_ / "drives/C/f", "old");
  // Share mode 0 lets no other open share the file, so the delete below fails with a sharing
  // violation until h is closed.
  win::HANDLE h = win::CreateFileW(u"C:\\f", win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);

  // An open file without delete sharing cannot be deleted, here or elsewhere.
  EXPECT_FALSE(win::DeleteFileW(u"C:\\f"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  win::CloseHandle(h);
  EXPECT_TRUE(win::DeleteFileW(u"C:\\f"));

  // The read-only attribute holds even for root.
  WriteHostFile(root_ / "drives/C/ro", "x");
  ASSERT_TRUE(win::SetFileAttributesW(u"C:\\ro", win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(win::CreateFileW(u"C:\\ro", win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::DeleteFileW(u"C:\\ro"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST_F(PathsTest, GrowingAFileReservesItsSpace) {
  // On a disk the clusters are reserved at once; tmpfs could only reserve by
  // clearing every page, so there the file just grows. Both read as zeros.
  const std::filesystem::path shm = "/dev/shm/kelvars-paths-test-" + std::to_string(::getpid());
  std::filesystem::create_directories(shm);
  std::filesystem::create_directory_symlink(shm, root_ / "drives/C/shm");
  const auto on_tmpfs = [](const std::filesystem::path& p) {
    struct statfs fs;
    return ::statfs(p.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
  };
  // The same steps run in C:, whose host folder may sit on any filesystem, and in C:\shm, which
  // the symlink above points at /dev/shm; on_tmpfs picks which allocation check applies to each.
  for (const std::u16string& folder : {std::u16string(u"C:"), std::u16string(u"C:\\shm")}) {
    SCOPED_TRACE(platform::Utf16To8(folder));
    const std::u16string file = folder + u"\\big.bin";
    const std::filesystem::path host = HostPath(file);
    win::UniqueHandle h(win::CreateFileW(file.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                         win::CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(h);
    win::LARGE_INTEGER to;
    // 8 << 20 is 8,388,608 bytes (8 MiB).
    to.QuadPart = 8 << 20;
    ASSERT_TRUE(win::SetFilePointerEx(h.get(), to, nullptr, win::FILE_BEGIN));
    ASSERT_TRUE(win::SetEndOfFile(h.get()));
    struct stat st;
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8 << 20);
    if (on_tmpfs(host.parent_path())) {
      // st_blocks counts 512-byte units, so 8 MiB fully allocated is 16,384 blocks.
      EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 8LL << 20);  // not cleared page by page
    } else {
      EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 8LL << 20);  // allocated, not sparse
    }
    // The read covers the last 4096 bytes, from offset 8,384,512. tail starts filled with 'x', so
    // it can be all zeros only through bytes read from the file.
    to.QuadPart = (8 << 20) - 4096;
    ASSERT_TRUE(win::SetFilePointerEx(h.get(), to, nullptr, win::FILE_BEGIN));
    std::string tail(4096, 'x');
    win::DWORD got = 0;
    ASSERT_TRUE(win::ReadFile(h.get(), tail.data(), 4096, &got, nullptr));
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(tail, std::string(4096, '\0'));
  }
  // The /dev/shm folder lies outside root_, so the test removes it itself.
  std::filesystem::remove_all(shm);
}

TEST_F(PathsTest, MovesFollowMoveFileExRules) {
  WriteHostFile(root_ / "drives/C/a", "A");
  WriteHostFile(root_ / "drives/C/b", "B");
  // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move; with it, b takes a's
  // content.
  EXPECT_FALSE(win::MoveFileExW(u"C:\\a", u"C:\\b", 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(win::MoveFileExW(u"C:\\a", u"C:\\b", win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadHostFile(root_ / "drives/C/b"), "A");
  // This adds drive D with type 3 and device number 1. A plain move from C to it fails with
  // ERROR_NOT_SAME_DEVICE, and MOVEFILE_COPY_ALLOWED lets the same move go through by copying.
  EditMachine([](nlohmann::json& d) { d["drives"]["D"] = {{"type", 3}, {"device_number", 1}}; });
  EXPECT_FALSE(win::MoveFileExW(u"C:\\b", u"D:\\b", 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(win::MoveFileExW(u"C:\\b", u"D:\\b", win::MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadHostFile(root_ / "drives/D/b"), "A");
}

// Every entry under a host folder, by relative path: its type and mode bits,
// and a file's content.
std::map<std::string, std::string> Entries(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  // recursive_directory_iterator does not descend into folder symlinks by default, and lstat
  // describes a link itself rather than its target.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    char mode[16];
    // Six octal digits hold the type and permission bits: a 0644 regular file reads 100644, and a
    // 0755 folder reads 040755.
    std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(st.st_mode));
    // Comparing two such maps catches any entry that was added, removed, given another mode or
    // rewritten.
    out[std::filesystem::relative(e.path(), dir).string()] =
        std::string(mode) + (S_ISREG(st.st_mode) ? " " + ReadHostFile(e.path()) : "");
  }
  return out;
}

// A CD-ROM drive holds a read-only medium: what is on it reads, and nothing on
// it changes: nothing new goes onto it, nothing on it opens for writing, and
// nothing is deleted, moved off or given other attributes.
TEST_F(PathsTest, ReadOnlyDriveRefusesEveryChange) {
  // This adds drive F with type 5 and device number 3; lay below fills its folder root_/drives/F.
  EditMachine([](nlohmann::json& d) { d["drives"]["F"] = {{"type", 5}, {"device_number", 3}}; });
  const std::filesystem::path disc = root_ / "drives/F", fixed = root_ / "drives/C";
  // A disc with a file, a read-only file, a folder with a file and an empty
  // folder; the fixed disk with a file of its own.
  const auto lay = [&] {
    // lay rebuilds the disc from nothing and also undoes what a case could do to C: it deletes a
    // readme.txt moved there and rewrites local.txt.
    std::filesystem::remove_all(disc);
    WriteHostFile(disc / "readme.txt", "disc");
    WriteHostFile(disc / "sealed.txt", "sealed");
    ::chmod((disc / "sealed.txt").c_str(), 0444);
    WriteHostFile(disc / "Setup/setup.ini", "[setup]");
    WriteHostFile(disc / "prog.exe", "#!/bin/sh\nexit 0\n");  // as Windows keeps it: no execute bit
    ::chmod((disc / "prog.exe").c_str(), 0644);
    // Empty has no entries, so only the drive's rule can stop RemoveDirectoryW on it.
    std::filesystem::create_directories(disc / "Empty");
    std::filesystem::remove(fixed / "readme.txt");
    WriteHostFile(fixed / "local.txt", "local");
  };
  lay();
  // The snapshots are taken once; every case re-lays the drives and must leave both equal to
  // these.
  const auto disc_as_laid = Entries(disc), fixed_as_laid = Entries(fixed);
  // Returning a BOOL lets file opens fit the same call type as the other cases, and UniqueHandle
  // closes any handle at once.
  const auto opens = [](const char16_t* name, win::DWORD access, win::DWORD disposition) {
    win::UniqueHandle h(win::CreateFileW(name, access, win::FILE_SHARE_READ, nullptr, disposition, 0, nullptr));
    return h ? win::TRUE : win::FALSE;
  };
  // Each would succeed on a fixed disk; each starts from the drives as laid.
  struct Case {
    // OPEN_ALWAYS on a missing file would create it, so even a read open is refused. CREATE_ALWAYS
    // would truncate readme.txt. Moves off the disc would remove the source, so they are refused
    // even onto an existing file on C.
    const char* what;
    std::function<win::BOOL()> call;
  } cases[] = {
      {"new folder", [] { return win::CreateDirectoryW(u"F:\\Games", nullptr); }},
      {"new file", [&] { return opens(u"F:\\new.txt", win::GENERIC_WRITE, win::CREATE_NEW); }},
      {"new file, opened to read", [&] { return opens(u"F:\\new.txt", win::GENERIC_READ, win::OPEN_ALWAYS); }},
      {"file replaced", [&] { return opens(u"F:\\readme.txt", win::GENERIC_READ, win::CREATE_ALWAYS); }},
      {"file opened to write", [&] { return opens(u"F:\\readme.txt", win::GENERIC_WRITE, win::OPEN_EXISTING); }},
      {"file copied onto it", [] { return win::CopyFileW(u"C:\\local.txt", u"F:\\local.txt", win::FALSE); }},
      {"file moved onto it",
       [] { return win::MoveFileExW(u"C:\\local.txt", u"F:\\local.txt", win::MOVEFILE_COPY_ALLOWED); }},
      {"file renamed on it", [] { return win::MoveFileExW(u"F:\\readme.txt", u"F:\\renamed.txt", 0); }},
      {"file made read-only",
       [] { return win::SetFileAttributesW(u"F:\\readme.txt", win::FILE_ATTRIBUTE_READONLY); }},
      {"read-only file made writable",
       [] { return win::SetFileAttributesW(u"F:\\sealed.txt", win::FILE_ATTRIBUTE_NORMAL); }},
      {"file deleted", [] { return win::DeleteFileW(u"F:\\readme.txt"); }},
      {"empty folder removed", [] { return win::RemoveDirectoryW(u"F:\\Empty"); }},
      {"file moved off it",
       [] { return win::MoveFileExW(u"F:\\readme.txt", u"C:\\readme.txt", win::MOVEFILE_COPY_ALLOWED); }},
      {"file moved off it over a file", [] {
         return win::MoveFileExW(u"F:\\readme.txt", u"C:\\local.txt",
                                 win::MOVEFILE_COPY_ALLOWED | win::MOVEFILE_REPLACE_EXISTING);
       }},
      {"program started from it",
       [] {
         // CreateProcessA takes the command line as a non-const pointer, so a writable array is
         // passed instead of a literal.
         char line[] = "F:\\prog.exe";
         win::STARTUPINFOA si{};
         si.cb = sizeof si;
         win::PROCESS_INFORMATION pi{};
         // lay leaves prog.exe at mode 0644 here; the same start succeeds later only after chmod
         // 0755.
         return win::CreateProcessA(nullptr, line, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi);
       }},
      {"program opened through the shell",
       [] {
         win::SHELLEXECUTEINFOW info{};
         info.cbSize = sizeof info;
         info.lpFile = u"F:\\prog.exe";
         return win::ShellExecuteExW(&info);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Re-laying before each case keeps one case's partial change from reaching the next. Clearing
    // the error first means ERROR_ACCESS_DENIED must come from this call.
    lay();
    win::SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // Content, mode and presence of everything on both drives.
    EXPECT_EQ(Entries(disc), disc_as_laid);
    EXPECT_EQ(Entries(fixed), fixed_as_laid);
  }

  // Reading is what a disc is for; a missing file is still just missing.
  win::UniqueHandle h(win::CreateFileW(u"F:\\readme.txt", win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                       win::OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  char buf[8] = {};
  win::DWORD got = 0;
  ASSERT_TRUE(win::ReadFile(h.get(), buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "disc");
  // A missing file still gives ERROR_FILE_NOT_FOUND, not the access error that the refused changes
  // give.
  EXPECT_FALSE(opens(u"F:\\missing.txt", win::GENERIC_READ, win::OPEN_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::GetFileAttributesW(u"F:\\readme.txt") & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  // lay set sealed.txt to 0444, and here it must read back with FILE_ATTRIBUTE_READONLY.
  EXPECT_NE(win::GetFileAttributesW(u"F:\\sealed.txt") & win::FILE_ATTRIBUTE_READONLY, 0u);
  // A program the host can run as it stands starts from the disc.
  ::chmod((disc / "prog.exe").c_str(), 0755);
  win::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOCLOSEPROCESS has hProcess filled in, so the test can wait on it and read the exit
  // code.
  info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"F:\\prog.exe";
  ASSERT_TRUE(win::ShellExecuteExW(&info));
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 60000), win::WAIT_OBJECT_0);
  // The script ends with exit 0. code starts at 1, so a value that was never filled in cannot
  // pass.
  win::DWORD code = 1;
  EXPECT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  win::CloseHandle(info.hProcess);
  // lay puts prog.exe back to 0644 before the copy check.
  lay();
  // Copying off the disc only reads it.
  EXPECT_TRUE(win::CopyFileW(u"F:\\Setup\\setup.ini", u"C:\\setup.ini", win::TRUE));
  // bFailIfExists is TRUE, and the copy succeeds because no earlier step creates setup.ini on C.
  EXPECT_EQ(ReadHostFile(fixed / "setup.ini"), "[setup]");
  EXPECT_EQ(Entries(disc), disc_as_laid);
}

// Without long-path support a new folder's full path stays under 248
// characters and any other file call's under 260; "\\?\" paths are exempt.
TEST_F(PathsTest, PathsPastTheLimitsFailUnlessGivenInLongForm) {
  // Names of at most 200 characters keep every host name within its limit.
  const std::u16string base = u"C:\\" + std::u16string(200, u'a');
  // This builds a path of exactly n characters: base (3 + 200 = 203), a backslash, then n − 204
  // b's, so 247 gives 43 b's. n must be at least 204.
  const auto path_of_length = [&](std::size_t n) { return base + u"\\" + std::u16string(n - base.size() - 1, u'b'); };
  const auto opens = [](const std::u16string& name, win::DWORD disposition) {
    win::UniqueHandle h(win::CreateFileW(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, disposition,
                                         0, nullptr));
    return h ? win::TRUE : win::FALSE;
  };
  ASSERT_TRUE(win::CreateDirectoryW(base.c_str(), nullptr));

  // Folders: 247 characters are made, 248 are too long.
  EXPECT_TRUE(win::CreateDirectoryW(path_of_length(247).c_str(), nullptr));
  // 247 characters is the longest folder path made without the long form; one more fails and
  // leaves nothing on the host.
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(path_of_length(247))));
  win::SetLastError(0);
  EXPECT_FALSE(win::CreateDirectoryW(path_of_length(248).c_str(), nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(std::filesystem::exists(HostPath(path_of_length(248))));
  // Relative to a current folder, the full path counts.
  const std::u16string before = platform::CurrentDirectory();
  ASSERT_TRUE(win::SetCurrentDirectoryW(base.c_str()));
  // 45 r's under base make a full path of 203 + 1 + 45 = 249 characters, past the folder limit
  // although the name given is short.
  EXPECT_FALSE(win::CreateDirectoryW(std::u16string(45, u'r').c_str(), nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
  platform::SetCurrentDirectoryPath(before);
  EXPECT_TRUE(win::CreateDirectoryW((u"\\\\?\\" + path_of_length(255)).c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(path_of_length(255))));

  // Files: 259 characters open, 260 are not found, whatever is there.
  EXPECT_TRUE(opens(path_of_length(259), win::CREATE_NEW));
  // 259 characters is the longest file path the short form reaches.
  EXPECT_NE(win::GetFileAttributesW(path_of_length(259).c_str()), win::INVALID_FILE_ATTRIBUTES);
  const std::u16string too_long = path_of_length(260);
  // The 260-character file is created through the long form, so each short-form call below meets a
  // file that exists.
  ASSERT_TRUE(opens(u"\\\\?\\" + too_long, win::CREATE_NEW));
  ASSERT_TRUE(std::filesystem::exists(HostPath(too_long)));
  struct Case {
    const char* what;
    std::function<bool()> fails;
  } cases[] = {
      {"CreateFileW", [&] { return !opens(too_long, win::OPEN_EXISTING); }},
      {"GetFileAttributesW", [&] { return win::GetFileAttributesW(too_long.c_str()) == win::INVALID_FILE_ATTRIBUTES; }},
      {"DeleteFileW", [&] { return !win::DeleteFileW(too_long.c_str()); }},
      {"CopyFileW", [&] { return !win::CopyFileW(too_long.c_str(), u"C:\\copy", win::FALSE); }},
      {"MoveFileExW", [&] { return !win::MoveFileExW(u"C:\\x", too_long.c_str(), win::MOVEFILE_REPLACE_EXISTING); }},
      {"FindFirstFileW", [&] {
         win::WIN32_FIND_DATAW found;
         return win::FindFirstFileW(too_long.c_str(), &found) == win::INVALID_HANDLE_VALUE;
       }},
  };
  // C:\x exists, so a MoveFileExW failure comes from the target's length, not from a missing
  // source.
  WriteHostFile(root_ / "drives/C/x", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win::SetLastError(0);
    EXPECT_TRUE(c.fails());
    // Each too-long call reports ERROR_PATH_NOT_FOUND, unlike the ERROR_FILENAME_EXCED_RANGE that
    // CreateDirectoryW gave above.
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  }
  // None of the refused calls removed or replaced anything, and the long form still opens and
  // deletes the file.
  EXPECT_TRUE(std::filesystem::exists(HostPath(too_long)));
  EXPECT_TRUE(std::filesystem::exists(root_ / "drives/C/x"));
  EXPECT_TRUE(opens(u"\\\\?\\" + too_long, win::OPEN_EXISTING));
  EXPECT_TRUE(win::DeleteFileW((u"\\\\?\\" + too_long).c_str()));
}

TEST_F(PathsTest, TempPathFollowsTmpTempUserprofile) {
  win::WCHAR buf[261];
  ASSERT_GT(win::GetTempPathW(261, buf), 0u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\user\\AppData\\Local\\Temp\\");
  // Once TMP is removed, TEMP decides: its forward slash comes back as a backslash, with one more
  // added at the end.
  EditMachine([](nlohmann::json& d) {
    d["environment"].erase("TMP");
    d["environment"]["TEMP"] = "D:/t";
  });
  ASSERT_GT(win::GetTempPathW(261, buf), 0u);
  EXPECT_EQ(std::u16string(buf), u"D:\\t\\");
  // A short buffer gets the size it needs.
  EXPECT_EQ(win::GetTempPathW(3, buf), 6u);
}

}  // namespace

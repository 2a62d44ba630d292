// The 7-Zip kit over the library the installer carries: archives made here
// with 7zz, extracted into the machine through its Windows paths.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>

#include "platform/bit7z/bit7z.h"
#include "platform/bit7z/entry_path.h"
#include "platform/internal/paths.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;
namespace fs = std::filesystem;

// Each test gets a fresh host "work" folder for sources and archives, while the code under test
// sees Windows paths that HostPath maps to host files.
class SevenZipTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    work_ = testing_support::FreshFolder("work");
  }
  // 7zz with its arguments; the run must succeed.
  void SevenZip(const std::vector<std::string>& args) {
    // KELVARS_7ZZ is the 7zz program used to build the archives.
    auto r = testing_support::RunProgram(KELVARS_7ZZ, args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // An archive of a folder tree given as path -> content ("/" at the end: an empty folder).
  fs::path Archive(const std::string& name, const std::map<std::string, std::string>& tree) {
    const fs::path src = work_ / (name + ".src");
    fs::create_directories(src);
    for (const auto& [path, content] : tree) {
      // A key ending in "/" makes an empty folder; any other key makes a file with that content.
      if (path.back() == '/')
        fs::create_directories(src / path);
      else
        WriteHostFile(src / path, content);
    }
    const fs::path archive = work_ / (name + ".7z");
    SevenZip({"a", "-t7z", "-bso0", "-bsp0", archive.string(), (src / "*").string()});
    return archive;
  }
  static std::u16string Win(const fs::path& host) { return platform::WindowsPathOf(host); }
  static std::u16string Library() { return Win(fs::path(KELVARS_7ZA_FILE)); }

  // Extracts; 0 on success, else the exception's code.
  std::uint32_t Extract(const fs::path& archive, const std::u16string& folder) {
    try {
      // The library is loaded anew for each extraction.
      bit7z::Bit7zLibrary library(Library());
      bit7z::BitExtractor extractor(library, bit7z::BitFormat::kSevenZip);
      extractor.Extract(Win(archive), folder);
      return 0;
    } catch (const bit7z::BitException& e) {
      return e.code();
    }
  }
  // Every file and folder below a host folder, relative, folders with a "/".
  static std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
  }

  fs::path work_;
};

TEST_F(SevenZipTest, ArchiveFixtures) {
  const std::map<std::string, std::string> nested = {
      {"Setup.exe", "#!/bin/sh\n"}, {"bin/lib/a.dll", "AAAA"}, {"bin/lib/deeper/b.dat", std::string(70000, 'b')},
      {"empty/", ""}, {"墨岚/说明.txt", "文字"}};
  const fs::path good = Archive("nested", nested);
  fs::create_directories(work_ / "none");
  const fs::path empty = work_ / "empty.7z";
  // Archiving an empty folder gives an archive with no entries, which must extract with code 0.
  SevenZip({"a", "-t7z", "-bso0", "-bsp0", empty.string(), (work_ / "none" / "*").string()});

  std::string bytes = ReadHostFile(good);
  const fs::path truncated = work_ / "truncated.7z";
  // Half the bytes: the header is intact but the data stops short.
  WriteHostFile(truncated, bytes.substr(0, bytes.size() / 2));
  // The first and last 40 bytes are kept, including the 32-byte 7z start header, so the file still
  // opens as 7z while its body is garbage.
  for (std::size_t i = 40; i < bytes.size() - 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  const fs::path scrambled = work_ / "scrambled.7z";
  WriteHostFile(scrambled, bytes);
  const fs::path text = work_ / "text.7z";
  WriteHostFile(text, "this is no archive");

  // Entries renamed after the fact to names that point elsewhere.
  auto renamed = [&](const std::string& tag, const std::string& to) {
    // Each call builds a fresh two-entry archive; rn then renames only x.txt, so ok.txt shows
    // whether a refused archive extracts part of itself.
    const fs::path a = Archive(tag, {{"ok.txt", "fine"}, {"x.txt", "escaped"}});
    SevenZip({"rn", "-bso0", "-bsp0", a.string(), "x.txt", to});
    return a;
  };
  fs::create_directories(work_ / "linked");
  WriteHostFile(work_ / "linked" / "target.txt", "t");
  // The link points at an absolute host file outside the archive; -snl stores it as a link rather
  // than the file it points to.
  fs::create_symlink("/etc/passwd", work_ / "linked" / "link");
  const fs::path with_link = work_ / "link.7z";
  SevenZip({"a", "-t7z", "-snl", "-bso0", "-bsp0", with_link.string(), (work_ / "linked" / "*").string()});

  struct Case {
    const char* what;
    fs::path archive;
    // The code Extract must return; 0 means success.
    std::uint32_t code;
  } cases[] = {
      {"nested folders", good, 0},
      {"empty archive", empty, 0},
      {"truncated archive", truncated, 13},
      {"scrambled archive", scrambled, 13},
      {"not an archive", text, 13},
      {"missing archive", work_ / "missing.7z", 2},
      {"parent folder", renamed("up", "../x.txt"), 161},
      {"parent folder deeper", renamed("up2", "a/../../x.txt"), 161},
      {"parent with backslashes", renamed("upb", "a\\..\\..\\x.txt"), 161},
      {"dots Windows reads as parent", renamed("dots", ".. /x.txt"), 161},
      {"absolute path", renamed("abs", "/tmp/x.txt"), 161},
      {"drive letter", renamed("drive", "C:\\x.txt"), 161},
      {"drive-relative", renamed("drive2", "C:x.txt"), 161},
      {"share", renamed("unc", "\\\\server\\share\\x.txt"), 161},
      {"symbolic link", with_link, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string folder = u"C:\\Data\\Component\\pkg";
    // Wiping C:\Data before each case keeps one case's output from showing up in the next check.
    fs::remove_all(HostPath(u"C:\\Data"));
    EXPECT_EQ(Extract(c.archive, folder), c.code);
    // Nothing ever lands outside the component folder.
    std::set<std::string> outside;
    for (const auto& e : Listing(HostPath(u"C:\\Data")))
      if (e != "Component/" && e.rfind("Component/pkg", 0) != 0) outside.insert(e);
    EXPECT_EQ(outside, std::set<std::string>());
    // These are where the absolute and drive-letter cases would have written x.txt.
    EXPECT_FALSE(fs::exists(HostPath(u"C:\\x.txt")));
    EXPECT_FALSE(fs::exists("/tmp/x.txt"));
  }

  fs::remove_all(HostPath(u"C:\\Data"));
  // The full check of contents runs on a clean folder, apart from the cases above.
  ASSERT_EQ(Extract(good, u"C:\\Data\\Component\\pkg"), 0u);
  const fs::path out = HostPath(u"C:\\Data\\Component\\pkg");
  EXPECT_EQ(Listing(out), (std::set<std::string>{"Setup.exe", "bin/", "bin/lib/", "bin/lib/a.dll", "bin/lib/deeper/",
                                                  "bin/lib/deeper/b.dat", "empty/", "墨岚/", "墨岚/说明.txt"}));
  for (const auto& [path, content] : nested) {
    if (path.back() == '/') continue;
    EXPECT_EQ(ReadHostFile(out / path), content) << path;
  }
  // Extracting again replaces what is there.
  WriteHostFile(out / "bin/lib/a.dll", "changed");
  ASSERT_EQ(Extract(good, u"C:\\Data\\Component\\pkg"), 0u);
  EXPECT_EQ(ReadHostFile(out / "bin/lib/a.dll"), "AAAA");
}

TEST_F(SevenZipTest, OnlyTheInstallersLibraryLoads) {
  // The file starts with "MZ" but is no valid library.
  WriteHostFile(HostPath(u"C:\\Temp\\junk.dll"), "MZ not a library");
  const std::u16string cases[] = {
      u"C:\\Temp\\7za.dll",                                          // missing
      u"C:\\Temp\\junk.dll",                                         // not a library
      Win("/usr/lib/x86_64-linux-gnu/libarchive.so.13"),             // a library, not ours
  };
  for (const auto& path : cases) {
    try {
      bit7z::Bit7zLibrary library(path);
      ADD_FAILURE() << "loaded " << fs::path(HostPath(path));
    } catch (const bit7z::BitException& e) {
      // All three paths must fail with the same code, whatever the reason.
      EXPECT_EQ(e.code(), 126u);
    }
  }
}

TEST_F(SevenZipTest, StartUpWritesTheLibraryItCarries) {
  const fs::path archive = Archive("pkg", {{"Setup.exe", "setup"}});
  // The installer writes its libraries only when it carries the skin (resource 102).
  const fs::path temp = HostPath(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars");
  fs::create_directories(temp);
  // The bound only catches a start-up that hangs (a few seconds under a sanitizer on a busy machine).
  testing_support::ProgramOptions patient;
  patient.timeout = std::chrono::minutes(3);
  // The timeout only stops a hang; the run must exit with 0.
  auto r = testing_support::RunProgram(testing_support::BinPath("installer_with_7za"), {}, patient);
  ASSERT_EQ(r.exit_code, 0) << r.err << (r.timed_out ? " (timed out)" : "");
  // The written file must equal the carried library byte for byte.
  EXPECT_EQ(ReadHostFile(temp / "7za.dll"), ReadHostFile(fs::path(KELVARS_7ZA_FILE)));
  // The library written by the installer must load and extract from that exact Windows path.
  bit7z::Bit7zLibrary library(u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars\\7za.dll");
  bit7z::BitExtractor(library, bit7z::BitFormat::kSevenZip).Extract(Win(archive), u"C:\\Data\\Component\\pkg");
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\Data\\Component\\pkg\\Setup.exe")), "setup");
  // The installer itself carries the same library. The C library's search: the
  // string's own spends seconds of CPU on the sanitizer build's 120 MB, which a
  // busy machine stretches to half a minute.
  const std::string installer = ReadHostFile(testing_support::BinPath("VederozIrorurivo.exe"));
  const std::string carried = ReadHostFile(fs::path(KELVARS_7ZA_FILE));
  // memmem finds the whole library as one run of bytes inside the installer executable.
  EXPECT_NE(::memmem(installer.data(), installer.size(), carried.data(), carried.size()), nullptr);
}

TEST(EntryPathTest, NamesBelowTheFolderOnly) {
  struct Case {
    const char* name;
    const char16_t* path;  // nullptr: refused
  } cases[] = {
      {"a/b/c.txt", u"a\\b\\c.txt"}, {"a\\b", u"a\\b"},       {"./a//b/", u"a\\b"}, {"name.", u"name"},
      {"..", nullptr},               {"a/../b", nullptr},     {"...", nullptr},     {"a/. ./b", nullptr},
      {"/a", nullptr},               {"\\a", nullptr},        {"C:a", nullptr},     {"a/b:stream", nullptr},
      {"a/b?", nullptr},             {"", nullptr},           {"./", nullptr},      {"a\x01", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = bit7z::RelativeEntryPath(c.name);
    if (c.path == nullptr)
      EXPECT_FALSE(got.has_value()) << c.name;
    else
      EXPECT_EQ(got.value_or(u"<refused>"), c.path) << c.name;
  }
}

}  // namespace

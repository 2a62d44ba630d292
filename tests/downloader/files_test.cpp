// File and path utilities, the temporary file and the log formatter.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "downloader/file_utils.h"
#include "downloader/target_file.h"
#include "downloader/write_log.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

// Each test gets the machine fixture, so Windows-style paths land on host files.
class FilesTest : public testing_support::MachineTest {};

// check_target_path turns forward slashes into backslashes, collapses "..", and places a bare name
// under a folder. It refuses a trailing separator, the characters ? < " and *, a drive-relative
// path such as "D:a.7z", and an empty string.
TEST_F(FilesTest, TargetPathCheck) {
  struct Case {
    std::string in;
    bool ok;
    std::string full;
  };
  const Case cases[] = {
      {"D:/dl/a.7z", true, "D:\\dl\\a.7z"},
      {"C:\\dl\\x\\..\\a.7z", true, "C:\\dl\\a.7z"},
      {"a.7z", true, "C:\\Windows\\system32\\a.7z"},
      {"D:\\dl\\", false, ""},
      {"D:\\dl\\a?.7z", false, ""},
      {"D:\\dl\\a<b", false, ""},
      {"D:\\dl\\a\"b", false, ""},
      {"D:\\dl\\a*b", false, ""},
      {"D:a.7z", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string full;
    EXPECT_EQ(segdl::check_target_path(c.in, full), c.ok) << c.in;
    // The bare name's full path is checked only by its last five characters, "\a.7z", rather than
    // against the whole expected path.
    if (c.ok && c.in != "a.7z") {
      EXPECT_EQ(full, c.full) << c.in;
    }
    if (c.in == "a.7z") {
      EXPECT_EQ(full.substr(full.size() - 5), "\\a.7z");
    }
  }
}

// create_fixed_size_file makes the missing folders and sets the exact size. For 3 MiB, which is
// 3145728 bytes, at least 6144 allocated 512-byte blocks must back it.
TEST_F(FilesTest, FixedSizeFileReservesSpaceAndCreatesFolders) {
  ASSERT_TRUE(segdl::create_fixed_size_file("C:\\new\\deep\\f.bin", 3 << 20));
  struct stat st;
  ASSERT_EQ(::stat(HostPath(u"C:\\new\\deep\\f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 << 20);
  EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 3 << 20);  // not sparse
  // An existing larger file is cut; its first bytes stay.
  WriteHostFile(HostPath(u"C:\\d\\g.bin"), "0123456789");
  ASSERT_TRUE(segdl::create_fixed_size_file("C:\\d\\g.bin", 4));
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\d\\g.bin")), "0123");
  ASSERT_TRUE(segdl::create_fixed_size_file("C:\\d\\g.bin", 0));
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\d\\g.bin")), "");
  // An empty file gives 0 and a missing one gives -1, so callers can tell the two apart.
  EXPECT_EQ(segdl::file_size_of("C:\\d\\g.bin"), 0);
  EXPECT_EQ(segdl::file_size_of("C:\\d\\none.bin"), -1);
}

TEST_F(FilesTest, DirectoriesFromLongAndMixedForms) {
  EXPECT_TRUE(segdl::create_directories_for(""));
  EXPECT_TRUE(segdl::create_directories_for("\\\\?\\C:\\a\\\\b//c"));
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(u"C:\\a\\b\\c")));
  EXPECT_TRUE(segdl::create_directories_for("C:\\a\\b"));
  WriteHostFile(HostPath(u"C:\\a\\file"), "x");
  EXPECT_FALSE(segdl::create_directories_for("C:\\a\\file"));
  EXPECT_EQ(segdl::parent_directory_of("C:\\a\\b.7z"), "C:\\a");
  EXPECT_EQ(segdl::parent_directory_of("b.7z"), "");
}

// TargetFile reports size -1 before it exists. A write while closed, at a negative offset, with
// zero length or with null data writes nothing and returns 0. Once the file is open, a second
// create or an open fails. offset() is the end of the last write: 6 + 2 = 8. Gaps stay zero bytes,
// and the file opens again after close.
TEST_F(FilesTest, TargetFileWritesAtOffsetsOnly) {
  segdl::TargetFile f("C:\\t\\f.segdl");
  EXPECT_EQ(f.size(), -1);
  EXPECT_EQ(f.write(0, "ab", 2), 0);  // closed
  ASSERT_TRUE(f.create(10));
  EXPECT_FALSE(f.create(10));
  EXPECT_FALSE(f.open());  // already open, unchanged
  EXPECT_EQ(f.write(-1, "ab", 2), 0);
  EXPECT_EQ(f.write(0, "ab", 0), 0);
  EXPECT_EQ(f.write(0, nullptr, 2), 0);
  EXPECT_EQ(f.offset(), 0);
  EXPECT_EQ(f.write(4, "cd", 2), 2);
  EXPECT_EQ(f.write(6, "ef", 2), 2);
  EXPECT_EQ(f.offset(), 8);
  EXPECT_EQ(f.write(0, "ab", 2), 2);
  EXPECT_EQ(f.size(), 10);
  f.close();
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\t\\f.segdl")), std::string("ab\0\0cdef\0\0", 10));
  EXPECT_EQ(f.size(), 10);
  EXPECT_TRUE(f.open());
}

// write_log formats printf-style and hands the whole text, even at over 5000 characters, to the
// sink in one call with its trailing newline.
TEST(WriteLogTest, LongTextArrivesWholeWithItsLineEnd) {
  std::string got;
  int calls = 0;
  const std::string long_part(5000, 'x');
  segdl::write_log([&](const std::string& s) { got = s, ++calls; }, "Slice<%d> %s.\n", 7, long_part.c_str());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "Slice<7> " + long_part + ".\n");
  segdl::write_log(nullptr, "nothing %d\n", 1);  // no sink: nothing happens
}

// A new Event starts set. After reset, a 5 ms wait times out, and a wait of up to 60000 returns
// true once another thread sets it.
TEST(EventTest, ManualEventWaits) {
  segdl::Event e;
  EXPECT_TRUE(e.is_set());
  e.reset();
  EXPECT_FALSE(e.wait(5));
  std::thread setter([&] { e.set(); });
  EXPECT_TRUE(e.wait(60000));
  setter.join();
}

}  // namespace

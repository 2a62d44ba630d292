// SQLite opens databases of the machine by their Windows path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/sqlite_vfs.h"
#include "platform/win/files.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;

class SqliteVfsTest : public testing_support::MachineTest {};

TEST_F(SqliteVfsTest, WindowsPathsOpenTheMachinesFiles) {
  // Only the folders are made here; the database file itself has to come from SQLITE_OPEN_CREATE
  // going through the VFS.
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Users\\user\\AppData\\Roaming\\Store", nullptr));
  sqlite3* db = nullptr;
  // Any letter case finds the existing folders, as on Windows.
  ASSERT_EQ(sqlite3_open_v2("c:\\users\\USER\\appdata\\roaming\\store\\kc_\xE6\x95\xB0.db", &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, platform::WindowsPathVfs()),
            SQLITE_OK);
  // WAL mode makes SQLite create a second file named after the database with "-wal" appended, so
  // the VFS's path mapping is checked for two files.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // HostPath is given the path in the letter case it was created with, so the file must be found
  // there although the open spelled it in other case.
  const auto file = HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Store\\kc_\u6570.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_TRUE(std::filesystem::exists(file.string() + "-wal"));
  sqlite3_close(db);

  db = nullptr;
  // SQLITE_OPEN_CREATE makes only the file, not missing folders, so a path under folders that do
  // not exist fails.
  EXPECT_EQ(sqlite3_open_v2("C:\\No\\Such\\Folder\\x.db", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            platform::WindowsPathVfs()),
            SQLITE_CANTOPEN);
  // A failed open can still hand back a handle that needs closing; sqlite3_close on null does
  // nothing.
  sqlite3_close(db);
  // The failed open must not have created any of the folders on the host either.
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\No")));
}

}  // namespace

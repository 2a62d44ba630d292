#include "platform/sqlite_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/internal/paths.h"
#include "platform/internal/utf.h"

namespace platform {
namespace {

constexpr const char* kVfsName = "kelvars-windows-paths";

sqlite3_vfs* host_vfs = nullptr;
sqlite3_vfs windows_vfs;

// Only the full path of the database is mapped: SQLite derives the journal,
// WAL and shared-memory names from it, so they are host paths already.
int FullPathname(sqlite3_vfs*, const char* name, int out_size, char* out) {
  MappedPath mapped;
  if (MapPath(Utf8To16(name), mapped) != win::ERROR_SUCCESS) return SQLITE_CANTOPEN;
  return host_vfs->xFullPathname(host_vfs, mapped.host.c_str(), out_size, out);
}

}  // namespace

const char* WindowsPathVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    host_vfs = sqlite3_vfs_find(nullptr);
    std::memcpy(&windows_vfs, host_vfs, sizeof windows_vfs);
    windows_vfs.pNext = nullptr;
    windows_vfs.zName = kVfsName;
    windows_vfs.xFullPathname = FullPathname;
    sqlite3_vfs_register(&windows_vfs, 0);
  });
  return kVfsName;
}

}  // namespace platform

// SQLite on the emulated machine: a VFS under which a database name is a
// Windows path of the machine in UTF-8 (as SQLite takes names on Windows),
// so the program opens its database files by Windows path and never sees a
// host path. The journal and WAL files go beside the database, as usual.
// Pass the name to sqlite3_open_v2 (or SQLiteCpp's Database) as the VFS.
#pragma once

namespace platform {

// Registers the VFS on first use (not as the default one) and returns its name.
const char* WindowsPathVfs();

}  // namespace platform

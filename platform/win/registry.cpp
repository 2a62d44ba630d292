// The registry store: an SQLite file in the machine folder, shared by every
// process of the machine, one transaction per call.
#include "platform/win/registry.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/internal/handles.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/registry_admin.h"

namespace win {
namespace {

// Row ids of the three root keys. Db() inserts them with these fixed ids and parent 0, so every
// other key's chain of parents ends at one of them, and RegDeleteKeyW refuses any id up to kHku.
constexpr std::int64_t kHklm = 1;
constexpr std::int64_t kHkcu = 2;
constexpr std::int64_t kHku = 3;
// Longest single key-name component SplitSubKey accepts, in UTF-16 units; a longer component gives
// ERROR_INVALID_PARAMETER.
constexpr std::size_t kMaxKeyName = 255;
// Longest value name RegSetValueExW accepts, in UTF-16 units, checked before the store is touched.
constexpr std::size_t kMaxValueName = 16383;

// Any id other than 1 or 2 yields the HKEY_USERS name; Dump passes only the three root ids.
const char* RootName(std::int64_t id) {
  return id == kHklm ? "HKEY_LOCAL_MACHINE" : id == kHkcu ? "HKEY_CURRENT_USER" : "HKEY_USERS";
}

// One statement, reset and cleared on scope exit.
class Stmt {
 public:
  // Wraps one prepared statement and finalizes it when the object leaves scope, so each query
  // lives inside the transaction that made it. Copying is deleted so no two objects finalize the
  // same statement.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so temporaries such as Utf16To8
    // results may die before the statement steps.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, const void* p, std::size_t n) {
    // An empty blob is bound as a non-null pointer with length 0, because a null pointer would
    // store SQL NULL and the NOT NULL data column would refuse it; a zero-length RegSetValueExW
    // therefore stores an empty blob.
    sqlite3_bind_blob(s_, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  // Row steps once and reports whether a row is ready; Exec returns the raw step code, which
  // callers compare with SQLITE_DONE.
  bool Row() { return sqlite3_step(s_) == SQLITE_ROW; }
  int Exec() { return sqlite3_step(s_); }
  std::int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
  // The length comes from sqlite3_column_bytes, so embedded NULs survive; a NULL column gives an
  // empty string.
  std::string Text(int c) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  // SQLite returns a null pointer for a zero-length blob, so both that and NULL give an empty
  // vector.
  std::vector<BYTE> Blob(int c) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, c));
    return p ? std::vector<BYTE>(p, p + sqlite3_column_bytes(s_, c)) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Holds one SQLite connection for the whole process and opens it lazily for whichever machine is
// current. Every registry call reaches the database only through Run.
class Store {
 public:
  static Store& Get() {
    // Leaked on purpose of the code's design: never destroyed, so calls made during static
    // destruction still find it.
    static auto* s = new Store;  // never destroyed
    return *s;
  }

  // Runs fn inside one transaction on the current machine's store.
  template <typename Fn>
  auto Run(bool write, Fn&& fn) -> decltype(fn(static_cast<sqlite3*>(nullptr))) {
    // The mutex serializes all use of the single connection, which is opened with
    // SQLITE_OPEN_NOMUTEX and so must not be used by two threads at once.
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3* db = Db();
    // A writer takes the write lock up front with BEGIN IMMEDIATE; a plain BEGIN defers locking
    // until the first read, which suits read-only calls. Waits on other processes are bounded by
    // the busy timeout set in Db().
    sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    // The guard commits when fn returns by any path, including the early error returns inside the
    // lambdas, so keys RegCreateKeyExW made at earlier levels stay even when a later level is
    // refused.
    struct Commit {
      sqlite3* db;
      ~Commit() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } commit{db};
    return fn(db);
  }

 private:
  // Reopens only when Machine::Current() differs from the cached machine: closes the old
  // connection, opens that machine's RegistryFile, and creates the schema, roots and base keys if
  // they are absent.
  sqlite3* Db() {
    platform::Machine* m = &platform::Machine::Current();
    if (m == machine_ && db_ != nullptr) return db_;
    if (db_ != nullptr) sqlite3_close(db_);
    machine_ = m;
    sqlite3_open_v2(m->RegistryFile().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // Another process's write lock is waited on for up to 30000 ms before a statement gives up.
    sqlite3_busy_timeout(db_, 30000);
    // WAL lets readers in other processes go on while one process writes.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // keys stores the tree through parent ids, keeping name as first written and fold for lookup;
    // UNIQUE(parent, fold) makes sibling names unique regardless of case. vals is keyed the same
    // way by (key, fold). INSERT OR IGNORE makes repeated opens leave existing roots alone.
    sqlite3_exec(db_,
                 "BEGIN IMMEDIATE;"
                 "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                 " fold TEXT NOT NULL, written INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
                 "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));"
                 "CREATE TABLE IF NOT EXISTS refusals(path TEXT NOT NULL, value TEXT, op INTEGER NOT NULL);"
                 "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
                 " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
                 " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
                 " (3, 0, 'HKEY_USERS', 'HKEY_USERS');"
                 "COMMIT;",
                 nullptr, nullptr, nullptr);
    // The keys every Windows machine has.
    for (const char16_t* path : {u"SOFTWARE\\Classes", u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 u"SYSTEM\\CurrentControlSet"}) {
      // Each base path gets its own write transaction; Child with create set makes only the
      // missing levels, so reopening an existing file adds nothing.
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      std::int64_t id = kHklm;
      std::u16string p(path);
      // Splits on backslashes: "SOFTWARE\\Classes" walks "SOFTWARE" under HKLM, then "Classes"
      // under that.
      std::size_t i = 0;
      while (i < p.size()) {
        std::size_t j = p.find(u'\\', i);
        if (j == std::u16string::npos) j = p.size();
        id = Child(db_, id, p.substr(i, j - i), true);
        i = j + 1;
      }
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    return db_;
  }

 public:
  // The child key of `parent` named `name`; 0 when missing (and not created).
  static std::int64_t Child(sqlite3* db, std::int64_t parent, const std::u16string& name, bool create) {
    // Lookup goes by the folded name, so two spellings differing only in case find the same row; a
    // created row keeps name in the caller's spelling.
    const std::string fold = platform::Utf16To8(platform::Fold(name));
    Stmt q(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
    q.Bind(1, parent).Bind(2, fold);
    if (q.Row()) return q.Int(0);
    if (!create) return 0;
    Stmt ins(db, "INSERT INTO keys(parent, name, fold) VALUES(?,?,?)");
    ins.Bind(1, parent).Bind(2, platform::Utf16To8(name)).Bind(3, fold);
    // A failed insert, such as a UNIQUE conflict, returns 0, which callers treat as failure.
    if (ins.Exec() != SQLITE_DONE) return 0;
    return sqlite3_last_insert_rowid(db);
  }

  // Handles keep only a row id, so Resolve uses this to notice a key deleted after the handle was
  // opened, possibly by another process.
  static bool Exists(sqlite3* db, std::int64_t id) {
    Stmt q(db, "SELECT 1 FROM keys WHERE id=?");
    q.Bind(1, id);
    return q.Row();
  }

  // A rule with NULL value covers the whole key for op; when value_fold is given, a rule naming
  // that value also matches. Without value_fold only whole-key rules count, so a rule on one value
  // blocks writing that value but not opening the key for writing. Paths compare exactly, so a
  // rule never covers subkeys.
  static bool Refused(sqlite3* db, const std::string& path_fold, const std::string* value_fold,
                      platform::registry::Refusal op) {
    Stmt q(db, value_fold ? "SELECT 1 FROM refusals WHERE path=? AND op=? AND (value IS NULL OR value=?)"
                          : "SELECT 1 FROM refusals WHERE path=? AND op=? AND value IS NULL");
    q.Bind(1, path_fold).Bind(2, static_cast<std::int64_t>(op));
    if (value_fold) q.Bind(3, *value_fold);
    return q.Row();
  }

 private:
  std::mutex mutex_;
  platform::Machine* machine_ = nullptr;
  sqlite3* db_ = nullptr;
};

// What an opened handle points to: the row id, the full path built while opening (used for refusal
// lookups) and the access mask that Grants checks.
class KeyObject : public platform::KernelObject {
 public:
  std::int64_t id = 0;
  std::u16string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\..." as opened
  REGSAM access = 0;
};

// A resolved key, from either a predefined root or an opened handle, copied out for use inside one
// transaction.
struct KeyRef {
  std::int64_t id = 0;
  std::u16string path;
  REGSAM access = 0;
};

// The four predefined roots are the contiguous values declared in registry.h; they never enter the
// handle table, and calls on them skip the access checks.
bool IsPredefined(HKEY k) {
  const auto v = reinterpret_cast<std::uintptr_t>(k);
  return v >= 0x80000000u && v <= 0x80000003u;
}

// Resolves a handle to its key; HKEY_CLASSES_ROOT is reached as a path under HKLM.
LSTATUS Resolve(sqlite3* db, HKEY key, KeyRef& out) {
  // Roots get KEY_ALL_ACCESS. HKEY_CLASSES_ROOT starts as HKLM and is then moved below, where
  // SOFTWARE and Classes are created if missing, even inside a read call.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    out = {kHklm, u"HKEY_LOCAL_MACHINE", KEY_ALL_ACCESS};
  } else if (key == HKEY_CURRENT_USER) {
    out = {kHkcu, u"HKEY_CURRENT_USER", KEY_ALL_ACCESS};
  } else if (key == HKEY_USERS) {
    out = {kHku, u"HKEY_USERS", KEY_ALL_ACCESS};
  } else {
    auto obj = platform::HandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!obj) return ERROR_INVALID_HANDLE;
    out = {obj->id, obj->path, obj->access};
    // out is filled before the existence check, but callers stop on ERROR_KEY_DELETED.
    if (!Store::Exists(db, obj->id)) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CLASSES_ROOT) {
    out.id = Store::Child(db, Store::Child(db, kHklm, u"SOFTWARE", true), u"Classes", true);
    out.path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
  }
  return ERROR_SUCCESS;
}

// A null sub-key gives no parts, meaning the base key itself. A leading backslash is rejected;
// empty components from doubled or trailing backslashes are skipped, so "A\\\\B\\" gives {"A",
// "B"}.
LSTATUS SplitSubKey(const WCHAR* sub, std::vector<std::u16string>& parts) {
  parts.clear();
  if (sub == nullptr) return ERROR_SUCCESS;
  std::u16string_view s(sub);
  if (!s.empty() && s[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(u'\\', i);
    if (j == std::u16string_view::npos) j = s.size();
    if (j > i) {
      if (j - i > kMaxKeyName) return ERROR_INVALID_PARAMETER;
      parts.emplace_back(s.substr(i, j - i));
    }
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

// The folded UTF-8 form used as the refusals key; Refuse stores paths through the same Fold and
// Utf16To8 so the two compare equal.
std::string FoldPath(const std::u16string& p) { return platform::Utf16To8(platform::Fold(p)); }

// Each call registers a new object, so opening one key twice yields two handles that must each be
// closed.
HKEY NewKeyHandle(std::int64_t id, std::u16string path, REGSAM access) {
  auto obj = std::make_shared<KeyObject>();
  obj->id = id;
  obj->path = std::move(path);
  obj->access = access;
  return reinterpret_cast<HKEY>(platform::AddHandle(obj));
}

// Opening or creating with any of these bits counts as a write request and is checked against
// whole-key kWrite refusals.
constexpr REGSAM kWriteBits = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// Every bit of need must be present. KEY_READ (0x20019) holds KEY_QUERY_VALUE (0x1) and
// KEY_ENUMERATE_SUB_KEYS (0x8) but not KEY_SET_VALUE (0x2), so RegSetValueExW on a KEY_READ handle
// gives ERROR_ACCESS_DENIED.
bool Grants(REGSAM access, REGSAM need) {
  if (access & 0x10000000u) return true;  // GENERIC_ALL
  return (access & need) == need;
}

// The existing key below a handle; ERROR_FILE_NOT_FOUND when a level is missing.
LSTATUS ResolveExisting(sqlite3* db, HKEY key, const std::vector<std::u16string>& parts, std::int64_t& id,
                        std::u16string& path) {
  // The path is the base path plus each part in the caller's spelling; callers fold it before
  // refusal checks.
  KeyRef base;
  if (LSTATUS e = Resolve(db, key, base); e != ERROR_SUCCESS) return e;
  id = base.id;
  path = base.path;
  for (const auto& p : parts) {
    id = Store::Child(db, id, p, false);
    if (id == 0) return ERROR_FILE_NOT_FOUND;
    path += u'\\';
    path += p;
  }
  return ERROR_SUCCESS;
}

// A null value name becomes the empty string.
std::string ValueFold(const WCHAR* name) {
  return name ? platform::Utf16To8(platform::Fold(name)) : std::string();
}

}  // namespace

// Sub-key parsing happens before the lock. A whole-key read refusal blocks every open; write bits
// also check whole-key write refusals. options is ignored.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*options*/, REGSAM access, HKEY* result) {
  // Cleared first so every failure leaves the caller's handle null.
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitSubKey(sub_key, parts); e != ERROR_SUCCESS) return e;
  return Store::Get().Run(false, [&](sqlite3* db) -> LSTATUS {
    std::int64_t id = 0;
    std::u16string path;
    if (LSTATUS e = ResolveExisting(db, key, parts, id, path); e != ERROR_SUCCESS) return e;
    const std::string fold = FoldPath(path);
    if (Store::Refused(db, fold, nullptr, platform::registry::Refusal::kRead)) return ERROR_ACCESS_DENIED;
    if ((access & kWriteBits) && Store::Refused(db, fold, nullptr, platform::registry::Refusal::kWrite))
      return ERROR_ACCESS_DENIED;
    *result = NewKeyHandle(id, path, access);
    return ERROR_SUCCESS;
  });
}

// Creating any level needs KEY_CREATE_SUB_KEY on an opened base handle; with no parts the base is
// simply reopened. Each missing level is checked against kCreate and kWrite refusals before its
// insert, and the disposition reports new if any level was made.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*reserved*/, WCHAR* /*class_name*/, DWORD /*options*/,
                        REGSAM access, SECURITY_ATTRIBUTES* /*sa*/, HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitSubKey(sub_key, parts); e != ERROR_SUCCESS) return e;
  return Store::Get().Run(true, [&](sqlite3* db) -> LSTATUS {
    KeyRef base;
    if (LSTATUS e = Resolve(db, key, base); e != ERROR_SUCCESS) return e;
    if (!parts.empty() && !IsPredefined(key) && !Grants(base.access, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    std::int64_t id = base.id;
    std::u16string path = base.path;
    bool created = false;
    for (const auto& p : parts) {
      path += u'\\';
      path += p;
      std::int64_t child = Store::Child(db, id, p, false);
      if (child == 0) {
        const std::string fold = FoldPath(path);
        if (Store::Refused(db, fold, nullptr, platform::registry::Refusal::kCreate) ||
            Store::Refused(db, fold, nullptr, platform::registry::Refusal::kWrite))
          return ERROR_ACCESS_DENIED;
        child = Store::Child(db, id, p, true);
        if (child == 0) return ERROR_CANTWRITE;
        created = true;
      }
      id = child;
    }
    const std::string fold = FoldPath(path);
    if (Store::Refused(db, fold, nullptr, platform::registry::Refusal::kRead)) return ERROR_ACCESS_DENIED;
    if ((access & kWriteBits) && Store::Refused(db, fold, nullptr, platform::registry::Refusal::kWrite))
      return ERROR_ACCESS_DENIED;
    *result = NewKeyHandle(id, path, access);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// Closing a predefined root succeeds and does nothing; anything else must be a key handle.
LSTATUS RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (!platform::HandleAs<KeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  platform::RemoveHandle(reinterpret_cast<HANDLE>(key));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* data_size) {
  // data without data_size is refused because the buffer size would be unknown.
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  return Store::Get().Run(false, [&](sqlite3* db) -> LSTATUS {
    KeyRef k;
    if (LSTATUS e = Resolve(db, key, k); e != ERROR_SUCCESS) return e;
    if (!IsPredefined(key) && !Grants(k.access, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Stmt q(db, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    q.Bind(1, k.id).Bind(2, ValueFold(value_name));
    if (!q.Row()) return ERROR_FILE_NOT_FOUND;
    const auto t = static_cast<DWORD>(q.Int(0));
    const std::vector<BYTE> bytes = q.Blob(1);
    if (type) *type = t;
    // With no data_size only the type is reported. With no data the size is reported. When the
    // buffer is short, e.g. 10 stored bytes and *data_size 8, *data_size becomes 10, nothing is
    // copied and ERROR_MORE_DATA is returned.
    if (data_size == nullptr) return ERROR_SUCCESS;
    const DWORD have = *data_size;
    *data_size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (have < bytes.size()) return ERROR_MORE_DATA;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD data_size) {
  // A null data with size 0 is accepted and stores an empty blob.
  if (data == nullptr && data_size != 0) return ERROR_NOACCESS;
  if (value_name && std::u16string_view(value_name).size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  return Store::Get().Run(true, [&](sqlite3* db) -> LSTATUS {
    KeyRef k;
    if (LSTATUS e = Resolve(db, key, k); e != ERROR_SUCCESS) return e;
    if (!IsPredefined(key) && !Grants(k.access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string vfold = ValueFold(value_name);
    // Refusals for the whole key or for this one value both block the write.
    if (Store::Refused(db, FoldPath(k.path), &vfold, platform::registry::Refusal::kWrite)) return ERROR_ACCESS_DENIED;
    // The stored name keeps the case of its first writer, as Windows does.
    Stmt old(db, "SELECT name FROM vals WHERE key=? AND fold=?");
    old.Bind(1, k.id).Bind(2, vfold);
    // If "Path" was written first, a later write to "PATH" keeps the row name "Path" and replaces
    // only type and data.
    const std::string name = old.Row() ? old.Text(0) : (value_name ? platform::Utf16To8(value_name) : std::string());
    // INSERT OR REPLACE keeps one row per (key, fold).
    Stmt up(db, "INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?,?,?,?,?)");
    up.Bind(1, k.id).Bind(2, name).Bind(3, vfold).Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data, data_size);
    return up.Exec() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  return Store::Get().Run(true, [&](sqlite3* db) -> LSTATUS {
    KeyRef k;
    if (LSTATUS e = Resolve(db, key, k); e != ERROR_SUCCESS) return e;
    if (!IsPredefined(key) && !Grants(k.access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string vfold = ValueFold(value_name);
    const std::string kfold = FoldPath(k.path);
    // kWrite and kDelete rules both block, whether on the whole key or on this value.
    if (Store::Refused(db, kfold, &vfold, platform::registry::Refusal::kWrite) ||
        Store::Refused(db, kfold, &vfold, platform::registry::Refusal::kDelete))
      return ERROR_ACCESS_DENIED;
    Stmt del(db, "DELETE FROM vals WHERE key=? AND fold=?");
    del.Bind(1, k.id).Bind(2, vfold);
    del.Exec();
    // sqlite3_changes counts rows removed by the last statement, so a missing value gives
    // ERROR_FILE_NOT_FOUND.
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  // An empty string is accepted and names the handle's own key, since it splits into no parts.
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitSubKey(sub_key, parts); e != ERROR_SUCCESS) return e;
  return Store::Get().Run(true, [&](sqlite3* db) -> LSTATUS {
    std::int64_t id = 0;
    std::u16string path;
    if (LSTATUS e = ResolveExisting(db, key, parts, id, path); e != ERROR_SUCCESS) return e;
    // The three roots and the key that HKEY_CLASSES_ROOT maps to may not be deleted.
    if (id <= kHku || path == u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes") return ERROR_ACCESS_DENIED;
    if (Store::Refused(db, FoldPath(path), nullptr, platform::registry::Refusal::kDelete)) return ERROR_ACCESS_DENIED;
    Stmt sub(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
    sub.Bind(1, id);
    // One child is enough to refuse; only leaf keys are removed.
    if (sub.Row()) return ERROR_ACCESS_DENIED;  // a key with subkeys cannot be deleted
    // Values go before the key row so no vals rows remain for a missing key.
    Stmt dv(db, "DELETE FROM vals WHERE key=?");
    dv.Bind(1, id).Exec();
    Stmt dk(db, "DELETE FROM keys WHERE id=?");
    dk.Bind(1, id).Exec();
    return ERROR_SUCCESS;
  });
}

namespace {

// Copies a name into a caller's buffer with the registry's size rules.
LSTATUS CopyName(const std::u16string& name, WCHAR* out, DWORD* chars) {
  // *chars is the capacity including the NUL on entry and the length without it on success. For
  // "Run", *chars 3 fails with ERROR_MORE_DATA and stays 3; *chars 4 copies "Run" plus NUL and
  // sets 3.
  if (chars == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* name_chars, DWORD* /*reserved*/,
                      WCHAR* /*class_name*/, DWORD* class_chars, FILETIME* last_write) {
  return Store::Get().Run(false, [&](sqlite3* db) -> LSTATUS {
    KeyRef k;
    if (LSTATUS e = Resolve(db, key, k); e != ERROR_SUCCESS) return e;
    if (!IsPredefined(key) && !Grants(k.access, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    // index is an offset into the children sorted by folded name; each call queries again, so keys
    // added or removed between calls shift later indices.
    Stmt q(db, "SELECT name FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
    // An index past the last child gives ERROR_NO_MORE_ITEMS.
    if (!q.Row()) return ERROR_NO_MORE_ITEMS;
    // Class names and write times are not stored, so they come back empty and zero.
    if (class_chars) *class_chars = 0;
    if (last_write) *last_write = FILETIME{0, 0};
    return CopyName(platform::Utf8To16(q.Text(0)), name, name_chars);
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* name_chars, DWORD* /*reserved*/, DWORD* type,
                      BYTE* data, DWORD* data_size) {
  return Store::Get().Run(false, [&](sqlite3* db) -> LSTATUS {
    KeyRef k;
    if (LSTATUS e = Resolve(db, key, k); e != ERROR_SUCCESS) return e;
    if (!IsPredefined(key) && !Grants(k.access, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Same ordering and offset rule as RegEnumKeyExW, over the key's values.
    Stmt q(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
    if (!q.Row()) return ERROR_NO_MORE_ITEMS;
    // The name is copied first, so a short name buffer fails before type or data are written.
    if (LSTATUS e = CopyName(platform::Utf8To16(q.Text(0)), name, name_chars); e != ERROR_SUCCESS) return e;
    if (type) *type = static_cast<DWORD>(q.Int(1));
    const auto bytes = q.Blob(2);
    if (data_size) {
      const DWORD have = *data_size;
      *data_size = static_cast<DWORD>(bytes.size());
      if (data) {
        if (have < bytes.size()) return ERROR_MORE_DATA;
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      }
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace win

namespace platform::registry {

// The first component is folded before it is compared with the short and long root names; rest is
// everything after the first backslash, unchanged. An unknown root returns false and leaves root
// untouched.
bool SplitRootPath(const std::u16string& path, win::HKEY& root, std::u16string& rest) {
  const std::size_t cut = path.find(u'\\');
  const std::u16string head = Fold(path.substr(0, cut));
  rest = cut == std::u16string::npos ? std::u16string() : path.substr(cut + 1);
  if (head == u"HKLM" || head == u"HKEY_LOCAL_MACHINE") {
    root = win::HKEY_LOCAL_MACHINE;
  } else if (head == u"HKCU" || head == u"HKEY_CURRENT_USER") {
    root = win::HKEY_CURRENT_USER;
  } else if (head == u"HKCR" || head == u"HKEY_CLASSES_ROOT") {
    root = win::HKEY_CLASSES_ROOT;
  } else if (head == u"HKU" || head == u"HKEY_USERS") {
    root = win::HKEY_USERS;
  } else {
    return false;
  }
  return true;
}

namespace {

// Rewrites a user-given path into the form handles carry, so refusal rows match what
// ResolveExisting builds. "HKCR\\.txt\\" becomes "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt";
// empty components are dropped and a path with an unknown root is returned as is.
std::u16string CanonicalKeyPath(const std::u16string& key_path) {
  win::HKEY root;
  std::u16string rest;
  if (!SplitRootPath(key_path, root, rest)) return key_path;
  std::u16string prefix = root == win::HKEY_CURRENT_USER ? u"HKEY_CURRENT_USER"
                          : root == win::HKEY_USERS      ? u"HKEY_USERS"
                          : root == win::HKEY_CLASSES_ROOT ? u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"
                                                           : u"HKEY_LOCAL_MACHINE";
  std::u16string out = prefix;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find(u'\\', i);
    if (j == std::u16string::npos) j = rest.size();
    if (j > i) out += u'\\' + rest.substr(i, j - i);
    i = j + 1;
  }
  return out;
}

// Writes one key as {"values", "keys"}, recursing into children. Each value has its type and its
// data as uppercase hex, so bytes 0A FF give "0AFF".
void DumpKey(sqlite3* db, std::int64_t id, nlohmann::json& out) {
  nlohmann::json values = nlohmann::json::object();
  {
    win::Stmt q(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY fold");
    q.Bind(1, id);
    while (q.Row()) {
      const auto bytes = q.Blob(2);
      static const char* kHex = "0123456789ABCDEF";
      std::string hex;
      for (auto b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
      }
      nlohmann::json v = {{"type", q.Int(1)}, {"hex", hex}};
      const auto t = static_cast<win::DWORD>(q.Int(1));
      // String data of even length also gets "text" with one trailing NUL dropped; DWORD data of
      // exactly 4 bytes and QWORD data of 8 get "number", read in host byte order.
      if ((t == win::REG_SZ || t == win::REG_EXPAND_SZ) && bytes.size() % 2 == 0) {
        std::u16string s(bytes.size() / 2, u'\0');
        std::memcpy(s.data(), bytes.data(), bytes.size());
        if (!s.empty() && s.back() == 0) s.pop_back();
        v["text"] = Utf16To8(s);
      } else if (t == win::REG_DWORD && bytes.size() == 4) {
        std::uint32_t n;
        std::memcpy(&n, bytes.data(), 4);
        v["number"] = n;
      } else if (t == win::REG_QWORD && bytes.size() == 8) {
        std::uint64_t n;
        std::memcpy(&n, bytes.data(), 8);
        v["number"] = n;
      }
      values[q.Text(0)] = v;
    }
  }
  nlohmann::json keys = nlohmann::json::object();
  // Children are read into a list and their statement finalized before recursing, so no query
  // stays open across the nested calls.
  std::vector<std::pair<std::int64_t, std::string>> children;
  {
    win::Stmt q(db, "SELECT id, name FROM keys WHERE parent=? ORDER BY fold");
    q.Bind(1, id);
    while (q.Row()) children.emplace_back(q.Int(0), q.Text(1));
  }
  for (auto& [cid, name] : children) DumpKey(db, cid, keys[name]);
  out["values"] = values;
  out["keys"] = keys;
}

}  // namespace

// Stores the canonical folded path and the optional folded value name in the current machine's
// store. Rows are never merged, so repeated calls add duplicates, and any matching row refuses.
void Refuse(const std::u16string& key_path, const std::optional<std::u16string>& value, Refusal op) {
  const std::string path = Utf16To8(Fold(CanonicalKeyPath(key_path)));
  win::Store::Get().Run(true, [&](sqlite3* db) {
    win::Stmt ins(db, "INSERT INTO refusals(path, value, op) VALUES(?,?,?)");
    ins.Bind(1, path);
    if (value) ins.Bind(2, Utf16To8(Fold(*value)));
    ins.Bind(3, static_cast<std::int64_t>(op));
    return ins.Exec();
  });
}

// Removes every rule in the current machine's store.
void ClearRefusals() {
  win::Store::Get().Run(true, [](sqlite3* db) { return sqlite3_exec(db, "DELETE FROM refusals", nullptr, nullptr, nullptr); });
}

// Gives one object per root, under its long name, each built by DumpKey.
nlohmann::json Dump() {
  return win::Store::Get().Run(false, [](sqlite3* db) {
    nlohmann::json out;
    for (std::int64_t root : {win::kHklm, win::kHkcu, win::kHku}) DumpKey(db, root, out[win::RootName(root)]);
    return out;
  });
}

}  // namespace platform::registry

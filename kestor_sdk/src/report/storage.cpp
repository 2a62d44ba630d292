/*
 * Keeps unsent report requests in one SQLite table per application key. Init opens the database at
 * GetDbPath, registers POWER, creates the table and switches to write-ahead journaling. When this
 * process created the named mutex, Init also releases every row marked running. Rows are inserted
 * by RecordRequest, taken in batches by LoadPendingRequests (which marks them running inside one
 * write transaction), rewritten after failures through Update and deleted once accepted. Every
 * method catches exceptions and reports failure as false or as an empty list.
 */
#include "kestor_sdk/src/report/storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cmath>
#include <exception>

#include "common/utils/text.h"
#include "kestor_sdk/src/report/kestor_request.h"
#include "kestor_sdk/src/report/stored_params.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"
#include "kestor_sdk/src/report/utils/log/log.h"
#include "platform/sqlite_vfs.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"

namespace {

// running is 1 while a loaded request holds the row and 0 while it waits; report_count and
// last_upload_failed_time feed the back-off of RetryBackoffClause.
constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS kestor_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority "
    "INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running "
    "INTEGER)";

// Registered under the name POWER with two arguments, so values[0] and values[1] always exist.
void Power(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(values[0]), sqlite3_value_double(values[1])));
}

void LogQueryError(const char* function, const char* what) {
  KESTOR_LOG(Kestor::kLevelError, function) << "db query error:" << what;
}

// A folder counts as made when it was made or already existed.
bool MakeFolder(const std::u16string& path) {
  return win::CreateDirectoryW(path.c_str(), nullptr) || win::GetLastError() == win::ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string GetStorageDir(const std::string& db_dir) {
  if (!db_dir.empty()) return db_dir;
  // The buffer holds MAX_PATH + 1 zeroed wide characters for SHGetFolderPathW, and
  // CSIDL_FLAG_CREATE asks for the folder to be created when it is missing.
  win::WCHAR app_data[win::MAX_PATH + 1] = {};
  if (!win::SUCCEEDED(win::SHGetFolderPathW(nullptr, win::CSIDL_APPDATA | win::CSIDL_FLAG_CREATE, nullptr,
                                            win::SHGFP_TYPE_CURRENT, app_data))) {
    return {};
  }
  // Each level is made in turn, because CreateDirectoryW makes only the last component of a path.
  std::u16string folder = std::u16string(app_data) + u"\\Morvane";
  if (!MakeFolder(folder)) return {};
  folder += u"\\kestor";
  if (!MakeFolder(folder)) return {};
  return utils::Utf16ToUtf8(folder);
}

std::string GetDbPath(const std::string& db_dir, const std::string& app_key) {
  std::string path = GetStorageDir(db_dir);
  // Example: folder D:\data and key abc give D:\data\kc_abc_0e.db, while an empty folder leaves
  // the bare file name.
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + "kc_" + app_key + "_" + "0e" + ".db";
}

std::string RetryBackoffClause(std::uint32_t now_seconds) {
  // Example: with report_count 5, a row waits more than (5-3+1)² = 9 seconds after its last
  // failure; at count 10 the wait is 64 seconds.
  return " ( " + std::to_string(now_seconds) + " - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  ) ";
}

RequestStorage::RequestStorage(std::int32_t upload_type, int busy_timeout_ms)
    : upload_type_(upload_type), busy_timeout_ms_(busy_timeout_ms) {}

RequestStorage::~RequestStorage() {
  if (mutex_ != nullptr) win::CloseHandle(mutex_);
}

bool RequestStorage::Init(const std::string& db_dir, const std::string& app_key) {
  const std::string path = GetDbPath(db_dir, app_key);
  try {
    // The SQLiteCpp constructor throws on failure, which is logged with the path and reported as
    // false.
    db_ = std::make_shared<SQLite::Database>(path.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                             busy_timeout_ms_, platform::WindowsPathVfs());
  } catch (const std::exception& e) {
    KESTOR_LOG(Kestor::kLevelError, "RequestStorage::Init") << "db init error:" << e.what() << ", path: " << path;
    return false;
  }
  // The table must exist before UpdateRequestState can clear its running flags.
  return CreateTableIfNotExist() && UpdateRequestState(app_key);
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    // POWER must be registered on this connection before any query that uses RetryBackoffClause
    // runs.
    db_->createFunction("POWER", 2, true, nullptr, Power);
    db_->exec(kCreateTable);
    // Running the function once here makes a broken registration throw during Init rather than at
    // the first load.
    db_->exec("SELECT POWER(2, 2)");
    // WAL lets processes that share the file read while one of them writes, and synchronous FULL
    // syncs each commit.
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return true;
  } catch (const std::exception& e) {
    LogQueryError("RequestStorage::CreateTableIfNotExist", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequestState(const std::string& app_key) {
  const std::string name = "TKestorClient_" + app_key;
  // The mutex is requested as owned and its handle stays in mutex_ until the destructor closes it;
  // the name carries the application key, so each key has its own mutex.
  mutex_ = win::CreateMutexA(nullptr, win::TRUE, name.c_str());
  // Another running process works with the same store: its rows stay its own.
  if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) return true;
  try {
    // Reached when the mutex did not exist before, so rows still marked running were left by
    // processes that have ended; they are made waiting again.
    db_->exec("UPDATE kestor_events SET running = 0");
    KESTOR_LOG(Kestor::kLevelError, "RequestStorage::UpdateRequestState") << "update db state........";
    return true;
  } catch (const std::exception& e) {
    LogQueryError("RequestStorage::UpdateRequestState", e.what());
    return false;
  }
}

bool RequestStorage::RecordRequest(const std::shared_ptr<KestorRequest>& request, int running,
                                   std::int64_t* row_id) {
  try {
    // The parameters are stored as compact JSON text bound as a blob.
    const std::string content = DumpStoredParams(request->params);
    SQLite::Statement insert(*db_,
                             "INSERT INTO kestor_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, request->event_code);
    insert.bind(2, static_cast<std::int64_t>(request->priority));
    insert.bind(3, static_cast<std::int64_t>(request->report_count));
    insert.bind(4, request->event_time);
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    // A new row has no failure time yet, and running comes from the caller, so a row already being
    // sent can be inserted as held.
    insert.bind(6, 0);
    insert.bind(7, running);
    insert.exec();
    SQLite::Statement last(*db_, "SELECT last_insert_rowid()");
    // last_insert_rowid is per connection, so it gives the row just inserted; row_id is left
    // unchanged when the step yields nothing.
    if (last.executeStep()) *row_id = last.getColumn(0).getInt64();
    return true;
  } catch (const std::exception& e) {
    LogQueryError("RequestStorage::RecordRequest", e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(std::int64_t row_id) {
  try {
    SQLite::Statement remove(*db_, "DELETE FROM kestor_events WHERE id=?");
    remove.bind(1, row_id);
    // A missing id deletes zero rows and yields false.
    return remove.exec() == 1;
  } catch (const std::exception& e) {
    LogQueryError("RequestStorage::DeleteRequest", e.what());
    return false;
  }
}

bool RequestStorage::Update(const char* function, const std::shared_ptr<KestorRequest>& request, bool release) {
  try {
    const std::string content = DumpStoredParams(request->params);
    // With release, the statement gains running = ?, which takes placeholder 4 and shifts id to 5;
    // without it, id is placeholder 4.
    SQLite::Statement update(*db_, release ? "UPDATE kestor_events SET event_content = ?, report_count = ?, "
                                             "last_upload_failed_time = ?, running = ? WHERE id=?"
                                           : "UPDATE kestor_events SET event_content = ?, report_count = ?, "
                                             "last_upload_failed_time = ? WHERE id=?");
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<std::int64_t>(request->report_count));
    // The failure time is the current time in seconds, which RetryBackoffClause later compares
    // against.
    update.bind(3, static_cast<std::int64_t>(utils::NowSeconds()));
    int next = 4;
    if (release) update.bind(next++, 0);
    update.bind(next, request->row_id);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    LogQueryError(function, e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const std::shared_ptr<KestorRequest>& request) {
  return Update("RequestStorage::UpdateRequest", request, false);
}

bool RequestStorage::UpdateFailedRequest(const std::shared_ptr<KestorRequest>& request) {
  return Update("RequestStorage::UpdateFailedRequest", request, true);
}

std::vector<std::shared_ptr<KestorRequest>> RequestStorage::LoadPendingRequests() {
  std::vector<std::shared_ptr<KestorRequest>> loaded;
  // A waiting row is taken when it has fewer than 10 attempts, or, at 10 or more, once its
  // back-off has passed.
  const std::string query = "SELECT * FROM kestor_events WHERE running = 0 AND  ( report_count < 10 OR " +
                            RetryBackoffClause(utils::NowSeconds()) +
                            " )  ORDER BY priority DESC  , id ASC  , report_count DESC  LIMIT " +
                            std::to_string(kLoadLimit);
  bool in_transaction = false;
  try {
    // Taking the write lock first keeps two processes from loading the same rows.
    db_->exec("BEGIN IMMEDIATE");
    in_transaction = true;
    SQLite::Statement select(*db_, query);
    SQLite::Statement mark(*db_, "UPDATE kestor_events SET running=1 WHERE id=?");
    // Each selected row is marked running inside the same transaction, whether it parsed or not.
    while (select.executeStep()) {
      const std::int64_t id = select.getColumn(0).getInt64();
      ReportParams params;
      if (ParseStoredParams(select.getColumn(5).getString(), &params)) {
        // Columns follow the table order: 0 id, 1 event_code, 2 priority, 3 report_count, 4
        // event_time, 5 event_content.
        auto request = std::make_shared<KestorRequest>(select.getColumn(1).getString(), std::move(params), upload_type_);
        request->row_id = id;
        request->priority = select.getColumn(2).getInt();
        request->report_count = static_cast<std::uint32_t>(select.getColumn(3).getInt64());
        request->event_time = select.getColumn(4).getInt64();
        loaded.push_back(std::move(request));
      } else {
        // A damaged row cannot be sent; marked running, it is not taken again in this run.
        KESTOR_LOG(Kestor::kLevelError, "RequestStorage::LoadPendingRequests") << "damaged row skipped, id: " << id;
      }
      mark.bind(1, id);
      mark.exec();
      // reset lets the same prepared statement be bound again for the next row.
      mark.reset();
    }
    db_->exec("COMMIT");
  } catch (const std::exception& e) {
    KESTOR_LOG(Kestor::kLevelError, "RequestStorage::LoadPendingRequests") << "LoadPendingRequests db error:" << e.what();
    // tryExec reports errors by return code instead of throwing, so the rollback cannot replace
    // the logged error; the list built so far is returned.
    if (in_transaction) db_->tryExec("ROLLBACK");
  }
  return loaded;
}

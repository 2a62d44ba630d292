// The request store: every reported event waits in a local SQLite database
// until the report server has accepted it. Only the transport's worker uses
// it. Processes of the program with the same application key share the file
// (write-ahead journal); a named mutex decides at start whether rows left
// marked as running by an ended process are released.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace SQLite {
class Database;
}
class KestorRequest;

// The store's folder: `db_dir` unchanged, or when empty
// <application data>\Morvane\kestor (made when missing; empty on failure).
std::string GetStorageDir(const std::string& db_dir);
// <folder>\kc_<app_key>_0e.db; relative to the current folder when the folder is empty.
std::string GetDbPath(const std::string& db_dir, const std::string& app_key);
// The back-off condition for the time `now_seconds`: more than
// (report_count - 2)² seconds since the last failure.
std::string RetryBackoffClause(std::uint32_t now_seconds);

class RequestStorage {
 public:
  // How long a statement waits by default for another process's write to finish.
  static constexpr int kBusyTimeoutMs = 2000;
  // Up to this many waiting rows are loaded at once.
  static constexpr int kLoadLimit = 10;

  // Requests made from stored rows use this upload type (1: TCP); each
  // statement waits at most `busy_timeout_ms` for another process's write.
  explicit RequestStorage(std::int32_t upload_type = 1, int busy_timeout_ms = kBusyTimeoutMs);
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // Opens and prepares the database; true when the store can be used.
  bool Init(const std::string& db_dir, const std::string& app_key);
  // Inserts a row; true and `row_id` set on success.
  bool RecordRequest(const std::shared_ptr<KestorRequest>& request, int running, std::int64_t* row_id);
  // True when exactly one row was deleted.
  bool DeleteRequest(std::int64_t row_id);
  // Stores the request's parameters, attempt count and the time of this failure.
  bool UpdateRequest(const std::shared_ptr<KestorRequest>& request);
  // As UpdateRequest, and marks the row waiting (running = 0).
  bool UpdateFailedRequest(const std::shared_ptr<KestorRequest>& request);
  // Up to kLoadLimit waiting rows that may be sent now (highest priority,
  // then oldest first), each marked running.
  std::vector<std::shared_ptr<KestorRequest>> LoadPendingRequests();

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState(const std::string& app_key);
  bool Update(const char* function, const std::shared_ptr<KestorRequest>& request, bool release);

  std::int32_t upload_type_;
  int busy_timeout_ms_;
  std::shared_ptr<SQLite::Database> db_;
  win::HANDLE mutex_ = nullptr;
};

// The request store on real SQLite files of the machine.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>
#include <thread>

#include "kestor_sdk/src/report/storage.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"
#include "platform/win/files.h"
#include "tests/sdk/sdk_fixture.h"

namespace {

using namespace sdk_test;

class StoreTest : public SdkTest {
 protected:
  // Init is expected to succeed, but the storage is returned even if it fails, so the case goes on
  // and reports the failure.
  std::shared_ptr<RequestStorage> Open() {
    auto storage = std::make_shared<RequestStorage>(1, kLongStoreBusyWaitMs);
    EXPECT_TRUE(storage->Init(kDbDir, kAppKey));
    return storage;
  }
  // Copies the new row id into the request, because UpdateRequest, UpdateFailedRequest and
  // DeleteRequest find the row by it.
  static std::int64_t Record(RequestStorage& storage, const std::shared_ptr<KestorRequest>& request, int running) {
    std::int64_t id = 0;
    EXPECT_TRUE(storage.RecordRequest(request, running, &id));
    request->row_id = id;
    return id;
  }
};

TEST_F(StoreTest, FirstStartMakesTheFileInWriteAheadMode) {
  auto storage = Open();
  ASSERT_TRUE(std::filesystem::exists(DbFile()));
  SQLite::Database db(DbFile().string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_TRUE(db.tableExists("kestor_events"));
  EXPECT_TRUE(Rows().empty());

  RequestStorage missing;
  // Init does not create a missing folder; it fails instead.
  EXPECT_FALSE(missing.Init("C:\\ProgramData\\Kelvars\\no-such-folder", kAppKey));
}

TEST_F(StoreTest, FileNamesAndTheDefaultFolder) {
  EXPECT_EQ(GetDbPath("C:\\data", "ABC"), "C:\\data\\kc_ABC_0e.db");
  // A trailing backslash on the folder is not doubled in the path.
  EXPECT_EQ(GetDbPath("C:\\data\\", "ABC"), "C:\\data\\kc_ABC_0e.db");
  // An empty folder falls back to this folder under the user's roaming profile, and the next line
  // shows that GetStorageDir creates it.
  EXPECT_EQ(GetStorageDir(""), "C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor");
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor"),
            win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetDbPath("", "ABC"), "C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor\\kc_ABC_0e.db");
  RequestStorage storage;
  EXPECT_TRUE(storage.Init("", "ABC"));
  EXPECT_TRUE(std::filesystem::exists(
      testing_support::HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor\\kc_ABC_0e.db")));
}

TEST_F(StoreTest, RowsFollowTheirRequests) {
  auto storage = Open();
  auto request = NewRequest("LOG-1");
  request->params["text"] = "\xE4\xB8\xAD\xE6\x96\x87 \"quoted\"";
  const std::int64_t id = Record(*storage, request, 1);
  ASSERT_GT(id, 0);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].event_code, "kestor_test");
  EXPECT_EQ(rows[0].event_time, request->event_time);
  EXPECT_EQ(rows[0].running, 1);
  EXPECT_EQ(rows[0].failed_time, 0);
  // Compact, in key order, text outside ASCII as UTF-8.
  EXPECT_EQ(rows[0].content.substr(0, 30), "{\"event_code\":\"kestor_test\",\"e");
  EXPECT_NE(rows[0].content.find("\"text\":\"\xE4\xB8\xAD\xE6\x96\x87 \\\"quoted\\\"\""), std::string::npos);

  request->report_count = 2;
  request->params["report_count"] = "2";
  // UpdateRequest sets the failure time to now (checked to within 5 s) but leaves the row running;
  // UpdateFailedRequest below also clears running.
  ASSERT_TRUE(storage->UpdateRequest(request));
  rows = Rows();
  EXPECT_EQ(rows[0].report_count, 2);
  EXPECT_NEAR(static_cast<double>(rows[0].failed_time), static_cast<double>(utils::NowSeconds()), 5);
  EXPECT_EQ(rows[0].running, 1);
  EXPECT_NE(rows[0].content.find("\"report_count\":\"2\""), std::string::npos);
  request->report_count = 3;
  ASSERT_TRUE(storage->UpdateFailedRequest(request));
  EXPECT_EQ(Rows()[0].running, 0);
  EXPECT_EQ(Rows()[0].report_count, 3);

  // Id 0 and an id that has already been deleted both return false, so false means no row matched.
  EXPECT_FALSE(storage->DeleteRequest(0));
  EXPECT_TRUE(storage->DeleteRequest(id));
  EXPECT_FALSE(storage->DeleteRequest(id));
  EXPECT_TRUE(Rows().empty());

  // Row ids are never reused.
  EXPECT_GT(Record(*storage, NewRequest("LOG-2"), 0), id);
}

TEST_F(StoreTest, KeysThatAreNotUtf8DoNotStopTheRecord) {
  auto storage = Open();
  auto request = NewRequest("LOG-1");
  // The 0xFF byte is not valid UTF-8; it is stored as the replacement character, so the rest of
  // the row is still recorded.
  request->params["bad\xFFkey"] = "v";
  EXPECT_GT(Record(*storage, request, 1), 0);
  EXPECT_NE(Rows()[0].content.find("\"bad\xEF\xBF\xBDkey\":\"v\""), std::string::npos);
}

TEST_F(StoreTest, LoadTakesTenWaitingRowsByPriorityThenAge) {
  auto storage = Open();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(Record(*storage, NewRequest("LOG-" + std::to_string(i)), 0));
  Record(*storage, NewRequest("LOG-running"), 1);
  auto urgent = NewRequest("LOG-urgent");
  urgent->priority = 5;
  urgent->report_count = 4;
  const std::int64_t urgent_id = Record(*storage, urgent, 0);

  // Of 13 rows, one is running and is skipped. The priority-5 row comes first, then the oldest
  // nine of the eleven, so ids[9] and ids[10] are left waiting. Every loaded row is marked
  // running, which is why the next load finds only those two and the one after that finds none.
  const auto loaded = storage->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 10u);
  EXPECT_EQ(loaded[0]->row_id, urgent_id);
  EXPECT_EQ(loaded[0]->priority, 5);
  EXPECT_EQ(loaded[0]->report_count, 4u);
  EXPECT_EQ(loaded[0]->params.at("log_id"), "LOG-urgent");
  EXPECT_EQ(loaded[0]->event_time, urgent->event_time);
  EXPECT_FALSE(loaded[0]->packet_body.empty());
  for (std::size_t i = 1; i < loaded.size(); ++i) EXPECT_EQ(loaded[i]->row_id, ids[i - 1]);
  for (const auto& row : Rows())
    EXPECT_EQ(row.running, row.id == ids[9] || row.id == ids[10] ? 0 : 1) << row.id;
  // The two left are the next load.
  const auto next = storage->LoadPendingRequests();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]->row_id, ids[9]);
  EXPECT_TRUE(storage->LoadPendingRequests().empty());
}

TEST_F(StoreTest, OftenFailedRowsWaitTheirBackOff) {
  auto storage = Open();
  struct Case {
    int report_count;
    int seconds_ago;
    bool loaded;
  };
  // These cases bound the back-off without fixing its formula: at 9 failures there is no wait, at
  // 10 the wait lies between 60 and 66 seconds, and at 12 it lies between 98 and 102 seconds.
  const Case cases[] = {{9, 0, true},     {10, 60, false},  {10, 66, true},
                        {12, 98, false},  {12, 102, true},  {3, 0, true}};
  // Unsigned seconds; subtracting up to 102 from the current time cannot wrap around.
  const std::uint32_t now = utils::NowSeconds();
  std::set<std::int64_t> expected;
  for (const Case& c : cases) {
    const std::int64_t id = Record(*storage, NewRequest("LOG"), 0);
    ExecSql("UPDATE kestor_events SET report_count = " + std::to_string(c.report_count) +
            ", last_upload_failed_time = " + std::to_string(now - static_cast<std::uint32_t>(c.seconds_ago)) +
            " WHERE id = " + std::to_string(id));
    if (c.loaded) expected.insert(id);
  }
  std::set<std::int64_t> got;
  for (const auto& r : storage->LoadPendingRequests()) got.insert(r->row_id);
  EXPECT_EQ(got, expected);
}

TEST_F(StoreTest, RunningRowsAreReleasedUnlessAnotherHolderHasTheStore) {
  {
    auto first = Open();
    Record(*first, NewRequest("LOG-1"), 1);
    Record(*first, NewRequest("LOG-2"), 1);
  }  // as if its process ended
  auto second = Open();
  for (const auto& row : Rows()) EXPECT_EQ(row.running, 0);

  ExecSql("UPDATE kestor_events SET running = 1");
  // This Init sees the mutex held by the second storage, so it leaves the rows running, because
  // they may belong to a live process.
  auto third = Open();  // the second still holds the store's mutex
  for (const auto& row : Rows()) EXPECT_EQ(row.running, 1);
}

TEST_F(StoreTest, DamagedRowsAreSetAsideAndTheLoadGoesOn) {
  auto storage = Open();
  // Four contents: text that is not JSON, an object with a number value, an array, and an object
  // of strings. Only the last can become params.
  for (const char* content : {"not json", "{\"a\":1}", "[]", "{\"a\":\"b\"}"}) {
    const std::int64_t id = Record(*storage, NewRequest("LOG"), 0);
    SQLite::Database db(DbFile().string(), SQLite::OPEN_READWRITE, kLongStoreBusyWaitMs);
    SQLite::Statement q(db, "UPDATE kestor_events SET event_content = ? WHERE id = ?");
    q.bind(1, content);
    q.bind(2, id);
    q.exec();
  }
  const auto loaded = storage->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->params, (ReportParams{{"a", "b"}}));
  // The damaged rows are not offered again, and neither is the good one, which is now running.
  EXPECT_TRUE(storage->LoadPendingRequests().empty());
  EXPECT_EQ(Rows().size(), 4u);  // nothing deleted
}

TEST_F(StoreTest, WritersOnOneFileWaitForEachOther) {
  // Two connections (as two processes would have) record at the same time.
  auto first = Open();
  auto second = std::make_shared<RequestStorage>(1, kLongStoreBusyWaitMs);
  ASSERT_TRUE(second->Init(kDbDir, kAppKey));
  auto write = [](RequestStorage& storage, int* failures) {
    for (int i = 0; i < 150; ++i) {
      std::int64_t id = 0;
      // A false return or an id of 0 counts as a failure. Both connections wait up to
      // kLongStoreBusyWaitMs for each other's locks, so all 300 records are expected to succeed.
      if (!storage.RecordRequest(NewRequest("LOG"), 1, &id) || id == 0) ++*failures;
    }
  };
  int failures_a = 0, failures_b = 0;
  std::thread a(write, std::ref(*first), &failures_a);
  std::thread b(write, std::ref(*second), &failures_b);
  a.join();
  b.join();
  EXPECT_EQ(failures_a + failures_b, 0);
  EXPECT_EQ(Rows().size(), 300u);
}

}  // namespace

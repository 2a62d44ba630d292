/*
 * Reads usage events from the analytics client's SQLite stores. ReportedEvents lists the kc_*.db
 * files of the report folder, sorts them, and lets ReadStore append each store's rows. Only the
 * string-valued content fields that are not bookkeeping are kept. CountEvents filters that list by
 * code and through HasFields.
 */
#include "tests/support/reported_events.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/machine_fixture.h"
#include "tests/support/ui_driver.h"

namespace testing_support {
namespace {

bool IsBookkeeping(const std::string& key) {
  static const char* const kKeys[] = {"event_code", "event_time", "seq", "log_id", "log_version", "report_count"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

void ReadStore(const std::filesystem::path& file, std::vector<ReportedEvent>& out) {
  // Another process may be writing: wait for its lock rather than fail.
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE,
                      static_cast<int>(std::chrono::milliseconds(kPatience).count()));
  // Ordering by id returns a store's rows in the order they were inserted.
  SQLite::Statement rows(db, "SELECT event_code, event_content FROM kestor_events ORDER BY id");
  while (rows.executeStep()) {
    ReportedEvent event{rows.getColumn(0).getString(), {}};
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so that row becomes an event with its code and no fields. Values that are not
    // strings are dropped too: {"a":"x","n":3} keeps only a=x.
    const auto content = nlohmann::json::parse(rows.getColumn(1).getString(), nullptr, false);
    if (content.is_object())
      for (const auto& [key, value] : content.items())
        if (value.is_string() && !IsBookkeeping(key)) event.fields[key] = value.get<std::string>();
    out.push_back(std::move(event));
  }
}

}  // namespace

std::string ReportStoreFolder() {
  return HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\Kelvars\\db").string();
}

std::vector<ReportedEvent> ReportedEvents() {
  std::vector<ReportedEvent> events;
  std::error_code ec;
  std::vector<std::filesystem::path> stores;
  // The error_code overload makes a missing folder yield no entries instead of throwing, so the
  // result is then empty.
  for (const auto& entry : std::filesystem::directory_iterator(ReportStoreFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kc_", 0) == 0 && entry.path().extension() == ".db") stores.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting the paths fixes the order in which stores are
  // read.
  std::sort(stores.begin(), stores.end());
  for (const auto& store : stores) {
    try {
      ReadStore(store, events);
    } catch (const SQLite::Exception&) {
      // A store being created has no table yet: it holds no event.
    }
  }
  return events;
}

bool HasFields(const Fields& fields, const Fields& with) {
  for (const auto& [k, v] : with) {
    const auto it = fields.find(k);
    if (it == fields.end() || it->second != v) return false;
  }
  return true;
}

std::size_t CountEvents(const std::string& code, const Fields& with) {
  std::size_t n = 0;
  // An event counts only when its code matches and every field of `with` is present with an equal
  // value; an empty `with` matches every event of that code.
  for (const auto& e : ReportedEvents()) n += e.code == code && HasFields(e.fields, with) ? 1 : 0;
  return n;
}

// Appends port 8081 to the host name defined by the build.
std::string ReportServerEndpointName() { return std::string(KELVARS_REPORT_SERVER_HOST) + ":8081"; }

}  // namespace testing_support

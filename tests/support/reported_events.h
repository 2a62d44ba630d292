// The usage events a machine's programs reported, read back from the analytics
// client's request store (every kc_*.db in the installer's report folder).
// A test machine sends the report server's name to a closed loopback port, so
// every upload fails and each event stays in the store, with its last state.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using Fields = std::map<std::string, std::string>;

struct ReportedEvent {
  std::string code;
  // The event's parameters as stored, without the client's own bookkeeping
  // (event_code, event_time, seq, log_id, log_version, report_count).
  Fields fields;
};

// The report folder of the installer on the current machine (host path of
// C:\Users\user\AppData\Roaming\Morvane\Kelvars\db).
std::string ReportStoreFolder();

// The events of every store in the folder, in the order they were stored.
std::vector<ReportedEvent> ReportedEvents();
// How many events of `code` carry all of `with`'s fields.
std::size_t CountEvents(const std::string& code, const Fields& with = {});
// Whether `fields` holds every one of `with`'s fields.
bool HasFields(const Fields& fields, const Fields& with);

// The machine's name for the report server and port, as the name table keys it.
std::string ReportServerEndpointName();

}  // namespace testing_support

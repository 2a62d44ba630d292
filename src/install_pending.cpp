// What the install engine and the headless install call in parts that are not
// built yet (the analytics client). Each records "not built yet: <name>" in the
// machine's calls log.
#include <string>

#include "kestor_sdk/src/report/kestor_client.h"
#include "platform/trace.h"
#include "reporting/report_events.h"

namespace {
void NotBuiltYet(const std::string& what) { platform::RecordCall("not built yet: " + what); }
}  // namespace


void KestorClient::Report(const std::string& event_code, const ReportParams& params) {
  std::string fields;
  for (const auto& [k, v] : params) fields += " " + k + "=" + v;
  NotBuiltYet("KestorClient::Report " + event_code + fields);
}

// What the installer calls in parts that are not built yet (the analytics
// client). Each records "not built yet: <name>" in the machine's calls log; the
// lines name what they were given.
#include <string>

#include "kestor_sdk/src/report/kestor_client.h"
#include "platform/trace.h"

namespace {
void NotBuiltYet(const std::string& what) { platform::RecordCall("not built yet: " + what); }
}  // namespace

void KestorClient::InitSDK(const KestorConfig& config) {
  NotBuiltYet("KestorClient::InitSDK app_key=" + config.app_key + " upload_type=" + std::to_string(config.upload_type) +
              " debug=" + std::to_string(config.debug) + " db_dir=" + config.db_dir + " enable_storage=" +
              std::to_string(config.enable_storage) + " stop_timeout_ms=" + std::to_string(config.stop_timeout_ms));
}

void KestorClient::set_common_params(const ReportParams& params) {
  std::string fields;
  for (const auto& [k, v] : params) fields += " " + k + "=" + v;
  NotBuiltYet("KestorClient::set_common_params" + fields);
}

// Names the providers' keys; their values belong to each event.
void KestorClient::set_volatile_params(const VolatileParams& params) {
  std::string keys;
  for (const auto& entry : params) keys += " " + entry.first;
  NotBuiltYet("KestorClient::set_volatile_params" + keys);
}

void KestorClient::Report(const std::string& event_code, const ReportParams& params) {
  std::string fields;
  for (const auto& [k, v] : params) fields += " " + k + "=" + v;
  NotBuiltYet("KestorClient::Report " + event_code + fields);
}

/*
 * Converts one ledger event into a flat JSON object whose params and header are arrays of
 * two-element [key, value] arrays, keeping wire order and repeated keys that an object would
 * merge.
 */
#include "tools/report_server/ledger_json.h"

namespace report_server {

nlohmann::json ToJson(const LedgerEvent& e) {
  nlohmann::json params = nlohmann::json::array();
  for (const auto& [k, v] : e.event.params) params.push_back({k, v});
  nlohmann::json header = nlohmann::json::array();
  for (const auto& [k, v] : e.header) header.push_back({k, v});
  return {{"log_id", e.log_id},       {"event_code", e.event.event_code}, {"time_ms", e.event.time_ms},
          {"app_key", e.app_key},     {"sdk_version", e.sdk_version},     {"platform", e.platform},
          {"params", params},         {"header", header}};
}

std::string DumpLine(const nlohmann::json& j) {
  // Indent -1 produces no newlines, so each event fits on one line of the ledger.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace report_server

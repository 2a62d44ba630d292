/*
 * Converts a request's parameter map to JSON text and back for the request store.
 */
#include "kestor_sdk/src/report/stored_params.h"

#include <nlohmann/json.hpp>

std::string DumpStoredParams(const ReportParams& params) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : params) object[key] = value;
  // An indent of -1 writes one compact line with no spaces between members.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseStoredParams(std::string_view text, ReportParams* params) {
  // With exceptions disabled, bad text parses to a discarded value, which is_object rejects.
  const nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!parsed.is_object()) return false;
  ReportParams out;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return false;
    out[key] = value.get<std::string>();
  }
  *params = std::move(out);
  return true;
}

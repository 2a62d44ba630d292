// Ledger entries as JSON, for files and logs. Texts that are not valid UTF-8
// are written with U+FFFD in place of the bad bytes rather than failing.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "tools/report_server/report_server.h"

namespace report_server {

nlohmann::json ToJson(const LedgerEvent& event);
// One line of compact JSON.
std::string DumpLine(const nlohmann::json& j);

}  // namespace report_server

// How the stand-ins of the runtime's programs report that they ran: one JSON
// line per start in <machine folder>/records/<program>.jsonl, with the
// Windows command line the program received and the arguments it splits into.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standins {

// The record file of a program on the current machine.
std::filesystem::path RecordFile(const std::string& program);
// Appends {"program", "pid", "command_line", "args", "image", "directory"}
// plus `extra` for this process.
void RecordStart(const std::string& program, const nlohmann::json& extra = nlohmann::json::object());
// Every record of a program so far, oldest first.
std::vector<nlohmann::json> ReadRecords(const std::string& program);

}  // namespace standins

// Registry tools for tests and the command-line tool: refusals (tests run as
// root, so access rights cannot make a write fail), whole-tree dumps, and
// paths written with their root ("HKLM\SOFTWARE\...", "HKEY_CURRENT_USER\...").
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win/registry.h"

namespace platform::registry {

enum class Refusal { kRead, kWrite, kCreate, kDelete };

// Splits "HKLM\SOFTWARE\X" into its root handle and the rest; false for an unknown root.
bool SplitRootPath(const std::u16string& path, win::HKEY& root, std::u16string& rest);

// Makes the key (or one of its values) refuse an operation with ERROR_ACCESS_DENIED:
// kRead: opening the key; kWrite: opening it for writing, creating it, setting or
// deleting values (only the named value when one is given); kCreate: creating it
// when missing; kDelete: deleting the key, or the named value.
void Refuse(const std::u16string& key_path, const std::optional<std::u16string>& value, Refusal op);
void ClearRefusals();

// The whole registry as JSON: {"HKEY_LOCAL_MACHINE": {"keys": {...}, "values": {"name": {"type": 1, "hex": "...", "text": ...}}}}.
nlohmann::json Dump();

}  // namespace platform::registry

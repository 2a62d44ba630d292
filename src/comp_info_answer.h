// The component-update service's answer: the runtime version and the
// components of type 1, in the service's order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/install.h"

enum class CompInfoStatus {
  kOk,
  kNotJson,       // the text is not JSON
  kBadCode,       // "code" missing or not equal to 0
  kBadShape,      // "data", "version" or "components" of the wrong kind
  kEmpty,         // no component at all
  kBadComponent,  // a kept component lacks a field, has one of the wrong kind, or names no plain file
};

struct CompInfoAnswer {
  std::optional<std::string> version;  // set once "data"."version" was read
  std::vector<Install::CompStruct> comps;
  std::uint64_t total_size = 0;
};

CompInfoStatus ParseCompInfoAnswer(std::string_view body, CompInfoAnswer& answer);
const char* CompInfoStatusText(CompInfoStatus status);

// A single plain file name: not empty, no separators, no ":" or other
// characters Windows refuses in names, not "." or "..", no device name (CON,
// NUL, COM1, ...), no trailing dot or blank.
bool IsPlainFileName(std::string_view name);

// Top-level sections of the machine's description that answer probes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A figure of a section: absent (ask the host), null (the call fails), or set.
struct DescribedFigure {
  bool present = false;
  const nlohmann::json* value = nullptr;  // null JSON when the call is to fail
  bool fails() const { return present && value->is_null(); }
};

// "section" itself: absent, null, or an object.
DescribedFigure DescribedSection(const char* section);
// "section": {"key": ...}; a null section makes every key fail.
DescribedFigure Described(const char* section, const char* key);

}  // namespace platform

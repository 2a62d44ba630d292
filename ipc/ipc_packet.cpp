/*
 * Turns the text of a received channel buffer into a packet. ParseMessageText cuts the text at its
 * first NUL, rejects deep nesting with a cheap bracket scan before parsing, and parses without
 * exceptions. ParseIpcPacket then checks the object's four keys, narrows the three ids to int32
 * and stamps a fresh GUID string. GetClientTypeName looks ids up in a fixed table.
 */
#include "ipc/ipc_packet.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "reporting/system_probe.h"

namespace ipc {
namespace {

// Tracks bracket depth outside string literals and stops at the first opener that passes `limit`.
// With limit 2, "[[[" returns true at the third bracket, while ["[[["] stays at depth 1 because
// the quoted brackets are skipped.
bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // A backslash makes the next character literal, so \" does not end the string.
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The JSON library's conversion to int32, refusing values that do not fit.
std::optional<std::int32_t> ToInt32(const nlohmann::json& v) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      if (n < kMin || n > kMax) return std::nullopt;
      return static_cast<std::int32_t>(n);
    }
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = v.get<std::uint64_t>();
      // An unsigned value cannot be below kMin, so only the upper bound is checked.
      if (n > static_cast<std::uint64_t>(kMax)) return std::nullopt;
      return static_cast<std::int32_t>(n);
    }
    case nlohmann::json::value_t::number_float: {
      // Truncation goes toward zero: 3.9 gives 3 and -2.7 gives -2, and only then is the range
      // tested.
      const double d = std::trunc(v.get<double>());
      if (!(d >= kMin && d <= kMax)) return std::nullopt;  // NaN fails too
      return static_cast<std::int32_t>(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string GetClientTypeName(std::int32_t id) {
  // The table is allocated once and never freed, so it stays usable until the process ends.
  static const auto* names = new std::map<std::int32_t, std::string>{
      {0, "UNKNOWN"},       {10001, "DavUvare"}, {10002, "Emulator"},  {10003, "Service"},
      {10004, "Update"},    {10005, "Uninstall"}, {10006, "Assistant"},
  };
  const auto it = names->find(id);
  return it == names->end() ? "UNKNOWN" : it->second;
}

nlohmann::json ParseMessageText(std::string_view text) {
  // With no NUL, find returns npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  // Too-deep input yields the same discarded value as a failed parse, so callers need only one
  // is_discarded test.
  if (NestsDeeperThan(text, kMaxJsonDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::shared_ptr<IpcPacket> ParseIpcPacket(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  // Only presence is checked here; "data" may hold any JSON type, null included.
  for (const char* key : {"from", "to", "msg_id", "data"})
    if (!value.contains(key)) return nullptr;
  const auto msg_id = ToInt32(value["msg_id"]);
  const auto to = ToInt32(value["to"]);
  const auto from = ToInt32(value["from"]);
  if (!msg_id || !to || !from) return nullptr;
  auto packet = std::make_shared<IpcPacket>();
  packet->from = *from;
  packet->to = *to;
  packet->msg_id = *msg_id;
  packet->data = value["data"];
  packet->id = NewGuidString();
  return packet;
}

}  // namespace ipc

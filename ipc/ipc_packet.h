// The messages of the channel: a UTF-8 JSON object {"from", "to", "msg_id",
// "data"} followed by a NUL, and the client ids that name the channels.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ipc {

// The installer's own client id; the client table has no name for it, so it
// receives on the channel "UNKNOWN".
constexpr std::int32_t kInstallerClientId = 10007;
// Deeper JSON than this is not taken from the channel.
constexpr int kMaxJsonDepth = 64;

// One received message; shared between the receive task and its handler.
struct IpcPacket {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t msg_id = 0;
  nlohmann::json data;
  std::string id;  // made fresh at receipt
};

// The channel name of a client id; "UNKNOWN" for ids the table lacks.
std::string GetClientTypeName(std::int32_t id);

// The text of a received buffer up to its first NUL (or its end), as JSON;
// a discarded value when it does not parse or nests deeper than kMaxJsonDepth.
nlohmann::json ParseMessageText(std::string_view text);

// Null unless `value` is an object with "from", "to" and "msg_id" numbers that
// fit int32 (a fraction is cut off toward zero) and any "data".
std::shared_ptr<IpcPacket> ParseIpcPacket(const nlohmann::json& value);

}  // namespace ipc

// The text of a received message, as the receive task takes it: up to the
// first NUL, parsed as JSON, then as a packet.
#include <cstdint>
#include <string>

#include "ipc/ipc_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json value = ipc::ParseMessageText(text);
  if (value.is_discarded()) return 0;
  if (const auto packet = ipc::ParseIpcPacket(value))
    (void)packet->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}

/*
 * Answers NetBIOS control blocks from the list of adapter MAC addresses in the machine
 * description. Each call rereads that list, a LANA number is an index into it, and every reply
 * goes through Done so the returned code and the block's fields agree.
 */
#include "platform/win/netbios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal/identity.h"
#include "platform/internal/mac_text.h"

namespace win {
namespace {

// Entries that are not strings or fail ParseMacText are skipped, so indexes count only valid
// addresses; a missing or non-array figure gives no adapters.
std::vector<std::array<std::uint8_t, 6>> Adapters() {
  std::vector<std::array<std::uint8_t, 6>> out;
  const nlohmann::json* list = platform::IdentityFigure("netbios");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& e : *list) {
    std::array<std::uint8_t, 6> mac{};
    if (e.is_string() && platform::ParseMacText(e.get<std::string>(), mac)) out.push_back(mac);
  }
  return out;
}

// The command finishes before returning, so the completion field and the return code get the same
// value.
UCHAR Done(NCB* ncb, UCHAR code) {
  ncb->ncb_retcode = code;
  ncb->ncb_cmd_cplt = code;
  return code;
}

}  // namespace

UCHAR Netbios(NCB* ncb) {
  // A null block has nowhere to store a result, so the code is only returned.
  if (ncb == nullptr) return NRC_ILLCMD;
  const auto adapters = Adapters();
  switch (ncb->ncb_command) {
    case NCBENUM: {
      if (ncb->ncb_buffer == nullptr || ncb->ncb_length < 1) return Done(ncb, NRC_BUFLEN);
      LANA_ENUM lanas{};
      // Capped at MAX_LANA; the LANA numbers are 0 to length-1, matching the indexes of Adapters.
      lanas.length = static_cast<UCHAR>(adapters.size() > MAX_LANA ? MAX_LANA : adapters.size());
      for (UCHAR i = 0; i < lanas.length; ++i) lanas.lana[i] = i;
      // Copies only what the caller's buffer holds: a one-byte buffer gets just the count.
      std::memcpy(ncb->ncb_buffer, &lanas, std::min<std::size_t>(ncb->ncb_length, sizeof lanas));
      return Done(ncb, NRC_GOODRET);
    }
    case NCBRESET:
      return Done(ncb, ncb->ncb_lana_num < adapters.size() ? NRC_GOODRET : NRC_BRIDGE);
    case NCBASTAT: {
      // The LANA number is checked before the buffer, so an unknown adapter reports NRC_BRIDGE
      // even without a buffer.
      if (ncb->ncb_lana_num >= adapters.size()) return Done(ncb, NRC_BRIDGE);
      if (ncb->ncb_buffer == nullptr || ncb->ncb_length < sizeof(ADAPTER_STATUS)) return Done(ncb, NRC_BUFLEN);
      ADAPTER_STATUS status{};
      std::memcpy(status.adapter_address, adapters[ncb->ncb_lana_num].data(), 6);
      status.adapter_type = 0xFE;  // Ethernet
      std::memcpy(ncb->ncb_buffer, &status, sizeof status);
      return Done(ncb, NRC_GOODRET);
    }
    default:
      return Done(ncb, NRC_ILLCMD);
  }
}

}  // namespace win

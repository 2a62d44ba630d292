/*
 * Builds the adapter list for GetAdaptersInfo and hands that function out by address. Adapters
 * takes the machine description's list when one is present; otherwise HostAdapters reads each
 * interface folder under /sys/class/net in sorted name order. GetAdaptersInfo then writes the list
 * into the caller's buffer as a chained array of IP_ADAPTER_INFO, with every address and mask
 * given as 0.0.0.0.
 */
#include "platform/win/iphlpapi.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/internal/identity.h"
#include "platform/internal/mac_text.h"
#include "platform/internal/stand_in_exports.h"

namespace platform {
namespace {

struct Adapter {
  std::string name;
  std::string description;
  std::array<std::uint8_t, 6> mac{};
  win::UINT type = win::MIB_IF_TYPE_ETHERNET;
  win::DWORD index = 0;
};

// Only the first line is returned; a missing file yields an empty string.
std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<Adapter> HostAdapters() {
  std::vector<Adapter> out;
  std::error_code ec;
  std::vector<std::filesystem::path> names;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const auto& dir : names) {
    const std::string arp_type = ReadLine(dir / "type");
    if (arp_type == "772") continue;  // loopback
    Adapter a;
    if (!ParseMacText(ReadLine(dir / "address"), a.mac)) continue;
    // The index is parsed as decimal, and a missing or unreadable file gives 0.
    a.index = static_cast<win::DWORD>(std::strtoul(ReadLine(dir / "ifindex").c_str(), nullptr, 10));
    char guid[64];
    // The name has a GUID's shape, and its last group is the index in 12 hex digits, so index 3
    // ends in 000000000003.
    std::snprintf(guid, sizeof guid, "{4B454C56-0000-4000-8000-%012X}", static_cast<unsigned>(a.index));
    a.name = guid;
    a.description = dir.filename().string();
    // PPP is tested before the wireless folder; type 1 with no wireless folder keeps the Ethernet
    // default.
    if (arp_type == "512") {
      a.type = win::MIB_IF_TYPE_PPP;
    } else if (std::filesystem::exists(dir / "wireless", ec)) {
      a.type = win::IF_TYPE_IEEE80211;
    } else if (arp_type != "1") {
      a.type = win::MIB_IF_TYPE_OTHER;
    }
    out.push_back(a);
  }
  return out;
}

std::vector<Adapter> Adapters() {
  const nlohmann::json* list = IdentityFigure("adapters");
  if (list == nullptr) return HostAdapters();
  std::vector<Adapter> out;
  // A present value that is not an array gives an empty list rather than the host's adapters, so
  // GetAdaptersInfo answers ERROR_NO_DATA.
  if (!list->is_array()) return out;
  // Indexes count from 1 over the kept entries only: if the second entry's MAC cannot be parsed,
  // the third entry gets index 2.
  win::DWORD index = 1;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    Adapter a;
    if (!ParseMacText(e.value("mac", std::string()), a.mac)) continue;
    a.name = e.value("name", std::string());
    a.description = e.value("description", std::string());
    a.type = e.value("type", win::MIB_IF_TYPE_ETHERNET);
    a.index = index++;
    out.push_back(a);
  }
  return out;
}

// Copies at most capacity - 1 bytes and always adds the terminator, so longer text is cut;
// capacity must be at least 1.
void CopyText(char* to, std::size_t capacity, const std::string& text) {
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

win::DWORD GetAdaptersInfo(win::IP_ADAPTER_INFO* list, win::ULONG* size) {
  if (size == nullptr) return win::ERROR_INVALID_PARAMETER;
  const auto adapters = Adapters();
  if (adapters.empty()) return win::ERROR_NO_DATA;
  // Three adapters, for example, need 3 × 704 = 2112 bytes.
  const auto need = static_cast<win::ULONG>(adapters.size() * sizeof(win::IP_ADAPTER_INFO));
  // A null list works as a size query.
  if (list == nullptr || *size < need) {
    *size = need;
    return win::ERROR_BUFFER_OVERFLOW;
  }
  // Zeroing leaves every field not set below empty, such as gateways, DHCP, WINS and leases.
  std::memset(list, 0, need);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    win::IP_ADAPTER_INFO& info = list[i];
    const Adapter& a = adapters[i];
    // Each entry points to its successor inside the caller's buffer, so the chain is valid only
    // while that buffer is.
    info.Next = i + 1 < adapters.size() ? &list[i + 1] : nullptr;
    info.ComboIndex = a.index;
    info.Index = a.index;
    CopyText(info.AdapterName, sizeof info.AdapterName, a.name);
    CopyText(info.Description, sizeof info.Description, a.description);
    info.AddressLength = 6;
    std::memcpy(info.Address, a.mac.data(), 6);
    info.Type = a.type;
    CopyText(info.IpAddressList.IpAddress, sizeof info.IpAddressList.IpAddress, "0.0.0.0");
    CopyText(info.IpAddressList.IpMask, sizeof info.IpAddressList.IpMask, "0.0.0.0");
  }
  return win::ERROR_SUCCESS;
}

}  // namespace

// The address is handed out as a generic procedure pointer that callers cast back to
// GetAdaptersInfoFn.
win::FARPROC StandInGetAdaptersInfo() { return reinterpret_cast<win::FARPROC>(&GetAdaptersInfo); }

}  // namespace platform

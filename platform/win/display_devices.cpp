/*
 * Answers adapter queries from the "ui.display_devices" list, one entry per adapter index; an
 * entry that is not a string gives an empty description.
 */
#include "platform/win/display_devices.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/internal/utf.h"
#include "platform/machine.h"

namespace win {
namespace {

// Copies at most N-1 characters and always terminates, cutting a longer text.
template <std::size_t N>
void Copy(WCHAR (&dst)[N], const std::u16string& src) {
  const std::size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

}  // namespace

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD device_index, DISPLAY_DEVICEW* info, DWORD /*flags*/) {
  // Any caller-declared size at least as large as the structure is accepted; flags are ignored.
  if (info == nullptr || info->cb < sizeof(DISPLAY_DEVICEW)) return FALSE;
  if (device != nullptr) return FALSE;  // monitors of an adapter are not described
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return FALSE;
  const auto list = ui->find("display_devices");
  if (list == ui->end() || !list->is_array() || device_index >= list->size()) return FALSE;
  const auto& entry = (*list)[device_index];
  const std::string description = entry.is_string() ? entry.get<std::string>() : "";
  // Names count from 1, so index 0 becomes "\\.\DISPLAY1"; only index 0 is flagged primary.
  Copy(info->DeviceName, u"\\\\.\\DISPLAY" + platform::Utf8To16(std::to_string(device_index + 1)));
  Copy(info->DeviceString, platform::Utf8To16(description));
  info->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (device_index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  Copy(info->DeviceID, u"PCI\\VEN_0000&DEV_0000");
  Copy(info->DeviceKey, u"");
  return TRUE;
}

}  // namespace win

// The display adapters, as the machine's description lists them:
// "ui": {"display_devices": ["<adapter description>", ...]}; none without it.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;

struct DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];  // the adapter's description
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};

// Adapter `device_index` (with `device` null); FALSE past the last one or
// when `info->cb` is too small.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD device_index, DISPLAY_DEVICEW* info, DWORD flags);

}  // namespace win

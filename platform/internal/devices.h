// Volume and physical-disk devices ("\\.\C:", "\\?\PhysicalDrive0"), answered
// from the machine description.
#pragma once
#include "platform/win/types.h"

namespace platform {
win::HANDLE OpenVolumeDevice(char letter);
win::HANDLE OpenPhysicalDrive(long number);
}  // namespace platform

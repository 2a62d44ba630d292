// The identify answers of disks and SCSI ports, for DeviceIoControl.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/internal/handles.h"
#include "platform/win/types.h"

namespace platform {

class ScsiPortDevice : public KernelObject {
 public:
  std::uint32_t port = 0;
};

// "\\.\Scsi2:" -> 2; -1 otherwise.
long ScsiPortNumber(std::u16string_view path);
win::HANDLE OpenScsiPort(long port);
// Whether the description describes a physical disk of that number.
bool IdentityDiskExists(long number);

// Identify requests to a physical disk or a SCSI port. False when the code is
// not one of them; then `result` is untouched.
bool DiskIdentifyControl(std::uint32_t disk, win::DWORD code, void* in, win::DWORD in_size, void* out,
                         win::DWORD out_size, win::DWORD* returned, win::BOOL& result);
bool ScsiIdentifyControl(const ScsiPortDevice& port, win::DWORD code, void* in, win::DWORD in_size, void* out,
                         win::DWORD out_size, win::DWORD* returned, win::BOOL& result);
// The standard device property of a disk with identify strings, when the
// description grants it ("property": true).
bool DiskPropertyWithStrings(std::uint32_t disk, std::uint32_t bus_type, bool removable, const void* in,
                             win::DWORD in_size, void* out, win::DWORD out_size, win::DWORD* returned,
                             win::BOOL& result);

}  // namespace platform

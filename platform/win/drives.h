// Drives of the emulated machine and the storage queries the drive probes send.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

// Drive kinds as GetDriveTypeW returns them; 1 also marks a root that is malformed or not present.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

DWORD GetLogicalDrives();
// `root` is "C:", "C:\" or null for the current drive.
UINT GetDriveTypeW(LPCWSTR root);
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* total_free);

// The control codes DeviceIoControl dispatches on; any other code on a disk goes to the identify
// module.
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x2D1080;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
constexpr DWORD IOCTL_ATA_PASS_THROUGH = 0x4D02C;
constexpr DWORD FILE_DEVICE_DISK = 7;

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};
// The static asserts pin the layouts that drives.cpp copies byte for byte to and from caller
// buffers.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

// QueryProperty itself answers only these three properties.
enum STORAGE_PROPERTY_ID : std::uint32_t {
  StorageDeviceProperty = 0,
  StorageDeviceSeekPenaltyProperty = 7,
  StorageDeviceTrimProperty = 8,
};
enum STORAGE_QUERY_TYPE : std::uint32_t { PropertyStandardQuery = 0 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[4];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

struct DEVICE_TRIM_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  // Three bytes of padding follow, making 12 bytes.
  BYTE TrimEnabled;
};
static_assert(sizeof(DEVICE_TRIM_DESCRIPTOR) == 12);

struct DEVICE_SEEK_PENALTY_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE IncursSeekPenalty;
};
static_assert(sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == 12);

constexpr DWORD BusTypeUsb = 7;
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  // BusType at byte 28 puts RawDeviceProperties at byte 36, which is the size of the reply without
  // raw properties.
  BYTE RawDeviceProperties[1];
};
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

constexpr WORD ATA_FLAGS_DATA_IN = 0x02;
struct ATA_PASS_THROUGH_EX {
  WORD Length;
  WORD AtaFlags;
  BYTE PathId;
  BYTE TargetId;
  BYTE Lun;
  BYTE ReservedAsUchar;
  DWORD DataTransferLength;
  DWORD TimeOutValue;
  DWORD ReservedAsUlong;
  // Four bytes of padding come before this field, putting it at byte 24.
  std::uint64_t DataBufferOffset;
  BYTE PreviousTaskFile[8];
  BYTE CurrentTaskFile[8];
};
// The identify reply places its 512-byte data block right after these 48 bytes.
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 24);

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                     OVERLAPPED* overlapped);

}  // namespace win

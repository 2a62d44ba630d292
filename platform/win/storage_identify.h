// Disk identify queries: SMART through the disk class driver, the SCSI
// miniport identify through "\\.\Scsi<N>:", and the strings of the standard
// device property. Disks answer what the machine description's
// "identity"."disks" grants them; others refuse.
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr DWORD SMART_GET_VERSION = 0x00074080;
constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088;
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x0004D008;
constexpr DWORD IOCTL_SCSI_MINIPORT_IDENTIFY = 0x001B0501;
constexpr DWORD IDENTIFY_BUFFER_SIZE = 512;
constexpr BYTE ID_CMD = 0xEC;         // IDENTIFY DEVICE
constexpr BYTE ATAPI_ID_CMD = 0xA1;   // IDENTIFY PACKET DEVICE

#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};
struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};
struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};
struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};
#pragma pack(pop)
static_assert(sizeof(GETVERSIONINPARAMS) == 24);
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(sizeof(SENDCMDOUTPARAMS) == 17);

struct SRB_IO_CONTROL {
  ULONG HeaderLength;
  BYTE Signature[8];
  ULONG Timeout;
  ULONG ControlCode;
  ULONG ReturnCode;
  ULONG Length;
};
static_assert(sizeof(SRB_IO_CONTROL) == 28);

}  // namespace win

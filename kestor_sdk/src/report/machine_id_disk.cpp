// The disk identify data of the machine identifier.
#include <cctype>
#include <cstring>
#include <string>

#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/win/drives.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/storage_identify.h"

namespace XRMacID {
namespace {

// Each method tries devices numbered 0 to 15 and stops at the first that answers.
constexpr int kDrives = 16;
// Output header up to bBuffer plus the identify buffer; the SMART reply buffer and the miniport
// payload are sized from it.
constexpr win::DWORD kReplySize = offsetof(win::SENDCMDOUTPARAMS, bBuffer) + win::IDENTIFY_BUFFER_SIZE;  // 528
// SENDCMDINPARAMS without its one-byte trailing buffer, so only the command part is sent.
constexpr win::DWORD kRequestSize = sizeof(win::SENDCMDINPARAMS) - 1;                                     // 32
// Size of the zeroed block that SmartIdentifyFixedRequest passes as both request and reply.
constexpr std::size_t kSmartFixedBlock = 545;

// Devices such as \\.\PhysicalDrive3 and \\.\Scsi3: (invalid when they do not open).
win::UniqueHandle OpenDevice(const std::string& prefix, int number, const char* suffix, win::DWORD access,
                             win::DWORD share) {
  const std::string name = prefix + std::to_string(number) + suffix;
  win::HANDLE h = win::CreateFileA(name.c_str(), access, share, nullptr, win::OPEN_EXISTING, 0, nullptr);
  // INVALID_HANDLE_VALUE becomes null, so callers can test the handle with !.
  return win::UniqueHandle(h == win::INVALID_HANDLE_VALUE ? nullptr : h);
}

DiskIdentity FromIdentify(const std::uint8_t* identify) {
  DiskIdentity d;
  d.serial = IdentifyWordsToText(identify, 10, 19);
  d.firmware = IdentifyWordsToText(identify, 23, 26);
  d.model = IdentifyWordsToText(identify, 27, 46);
  return d;
}

bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Reads the reply's leading 32-bit size field; memcpy avoids an unaligned read from the byte
// buffer.
std::uint32_t ReplySizeField(const std::uint8_t* reply) {
  std::uint32_t v;
  std::memcpy(&v, reply, sizeof v);
  return v;
}

}  // namespace

std::string IdentifyWordsToText(const std::uint8_t* identify, int first_word, int last_word) {
  std::string text;
  for (int w = first_word; w <= last_word; ++w) {
    // Each word stores its two characters swapped: bytes 'B','A' give "AB", and words 10 to 19
    // yield 20 characters.
    text += static_cast<char>(identify[w * 2 + 1]);
    text += static_cast<char>(identify[w * 2]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(0, text.find('\0'));
}

std::string DecodeDescriptorString(const std::uint8_t* descriptor, std::size_t size, std::uint32_t offset, bool swap) {
  // Offset 0 means the descriptor has no such string; an offset past the reply is rejected the
  // same way.
  if (offset == 0 || offset >= size) return {};
  const char* text = reinterpret_cast<const char*>(descriptor) + offset;
  const std::size_t limit = size - offset;
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  if (length == limit) return {};  // no terminating NUL inside the reply
  std::string decoded;
  bool hex_ok = true;
  int value = 0, digits = 0;
  // First tries to read the text as hex pairs, with whitespace counting as digit 0 and every
  // decoded byte required to be NUL or printable. Example: "4142" gives "AB", while "1234" fails
  // because 0x12 is not printable.
  for (std::size_t i = 0; i < length && hex_ok; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    int v;
    if (std::isspace(static_cast<unsigned char>(c))) {
      v = 0;
    } else if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      hex_ok = false;
      break;
    }
    value = value * 16 + v;
    // A lone last digit never completes a pair and is dropped.
    if (++digits == 2) {
      if (value != 0 && !IsPrintable(static_cast<unsigned char>(value))) hex_ok = false;
      decoded += static_cast<char>(value);
      value = 0;
      digits = 0;
    }
  }
  // Fallback: the raw text, accepted only when every byte is printable; otherwise the result is
  // empty.
  if (!hex_ok) {
    decoded.clear();
    for (std::size_t i = 0; i < length; ++i) {
      if (!IsPrintable(static_cast<unsigned char>(text[i]))) return {};
      decoded += text[i];
    }
  }
  if (swap) {
    // Pairs change places; an odd last byte changes places with the NUL and drops off.
    for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) std::swap(decoded[i], decoded[i + 1]);
    if (decoded.size() % 2 != 0) decoded.pop_back();
  }
  // Hex decoding may produce NUL bytes; everything from the first one on is dropped, then
  // surrounding whitespace is trimmed.
  decoded = decoded.substr(0, decoded.find('\0'));
  std::size_t b = 0, e = decoded.size();
  while (b < e && std::isspace(static_cast<unsigned char>(decoded[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(decoded[e - 1]))) --e;
  return decoded.substr(b, e - b);
}

// For each drive: open it read/write, require SMART_GET_VERSION to succeed with a non-zero device
// map, then send IDENTIFY through SMART_RCV_DRIVE_DATA. The first reply whose size field exceeds
// 46 is used.
std::optional<DiskIdentity> SmartIdentify() {
  for (int drive = 0; drive < kDrives; ++drive) {
    auto disk = OpenDevice("\\\\.\\PhysicalDrive", drive, "", win::GENERIC_READ | win::GENERIC_WRITE,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    if (!disk) continue;
    win::GETVERSIONINPARAMS version{};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(disk.get(), win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned,
                              nullptr) ||
        version.bIDEDeviceMap == 0)
      continue;
    win::SENDCMDINPARAMS request{};
    request.cBufferSize = win::IDENTIFY_BUFFER_SIZE;
    request.irDriveRegs.bSectorCountReg = 1;
    // The drive/head value follows the drive number's parity: 0xA0 for even, 0xB0 for odd.
    request.irDriveRegs.bDriveHeadReg = (drive & 1) != 0 ? 0xB0 : 0xA0;
    // Tests bit drive+4 of the device map (bit 6 for drive 2) to choose the ATAPI identify
    // command.
    request.irDriveRegs.bCommandReg = ((version.bIDEDeviceMap >> drive) & 0x10) != 0 ? win::ATAPI_ID_CMD : win::ID_CMD;
    request.bDriveNumber = static_cast<win::BYTE>(drive);
    std::uint8_t reply[kReplySize] = {};
    if (win::DeviceIoControl(disk.get(), win::SMART_RCV_DRIVE_DATA, &request, kRequestSize, reply, sizeof reply,
                             &returned, nullptr) &&
        ReplySizeField(reply) > 46)
      return FromIdentify(reply + offsetof(win::SENDCMDOUTPARAMS, bBuffer));
  }
  return std::nullopt;
}

// For each SCSI port, asks drives 0 and 1 through IOCTL_SCSI_MINIPORT with one buffer used in both
// directions. The buffer holds an SRB_IO_CONTROL header followed by the command, and the identify
// data is read back after the header and the SENDCMDOUTPARAMS prefix. A reply counts when identify
// byte 54 is non-zero.
std::optional<DiskIdentity> ScsiMiniportIdentify() {
  constexpr win::DWORD kIn = sizeof(win::SRB_IO_CONTROL) + kRequestSize;  // 60
  constexpr win::DWORD kOut = sizeof(win::SRB_IO_CONTROL) + kReplySize + 1;  // 557
  for (int port = 0; port < kDrives; ++port) {
    auto scsi = OpenDevice("\\\\.\\Scsi", port, ":", win::GENERIC_READ | win::GENERIC_WRITE,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    if (!scsi) continue;
    std::optional<DiskIdentity> found;
    for (int drive = 0; drive < 2; ++drive) {
      std::uint8_t buffer[kOut] = {};
      win::SRB_IO_CONTROL header{};
      header.HeaderLength = sizeof header;
      std::memcpy(header.Signature, "SCSIDISK", 8);
      header.Timeout = 10000;
      header.ControlCode = win::IOCTL_SCSI_MINIPORT_IDENTIFY;
      header.Length = kReplySize + 1;
      win::SENDCMDINPARAMS request{};
      request.irDriveRegs.bCommandReg = win::ID_CMD;
      request.bDriveNumber = static_cast<win::BYTE>(drive);
      std::memcpy(buffer, &header, sizeof header);
      std::memcpy(buffer + sizeof header, &request, kRequestSize);
      win::DWORD returned = 0;
      const std::uint8_t* identify = buffer + sizeof header + offsetof(win::SENDCMDOUTPARAMS, bBuffer);
      if (win::DeviceIoControl(scsi.get(), win::IOCTL_SCSI_MINIPORT, buffer, kIn, buffer, kOut, &returned, nullptr) &&
          identify[54] != 0)
        found = FromIdentify(identify);  // a later drive replaces an earlier one
    }
    // Ports are searched in order, and any hit on a port ends the search.
    if (found) return found;
  }
  return std::nullopt;
}

// Asks each drive, opened without data access, for its standard device descriptor and decodes the
// descriptor's strings by their offsets.
std::optional<DiskIdentity> StoragePropertyIdentify() {
  for (int drive = 0; drive < kDrives; ++drive) {
    auto disk = OpenDevice("\\\\.\\PhysicalDrive", drive, "", 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    if (!disk) continue;
    win::STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = win::StorageDeviceProperty;
    query.QueryType = win::PropertyStandardQuery;
    std::uint8_t reply[2048] = {};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(disk.get(), win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply, sizeof reply,
                              &returned, nullptr))
      continue;
    win::STORAGE_DEVICE_DESCRIPTOR desc;
    // Only the fixed part up to RawDeviceProperties is copied; the string offsets live there.
    std::memcpy(&desc, reply, offsetof(win::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    // Clamped to the buffer, so string decoding never reads past the 2 KB reply.
    const std::size_t size = returned < sizeof reply ? returned : sizeof reply;
    DiskIdentity d;
    d.model = DecodeDescriptorString(reply, size, desc.ProductIdOffset, false);
    d.firmware = DecodeDescriptorString(reply, size, desc.ProductRevisionOffset, false);
    // Only the serial has its byte pairs swapped; model and firmware are taken as they stand.
    d.serial = DecodeDescriptorString(reply, size, desc.SerialNumberOffset, true);
    auto alnum = [&](std::size_t i) {
      return i < d.serial.size() && std::isalnum(static_cast<unsigned char>(d.serial[i]));
    };
    // Accepted when the serial's first or twentieth character is a letter or digit; otherwise the
    // next drive is tried.
    if (alnum(0) || alnum(19)) return d;
  }
  return std::nullopt;
}

// Works like SmartIdentify but without the device-map test. It sends a zeroed block with only the
// command register set, so the drive number and other registers stay 0, and reads the reply back
// into the same block.
std::optional<DiskIdentity> SmartIdentifyFixedRequest() {
  for (int drive = 0; drive < kDrives; ++drive) {
    auto disk = OpenDevice("\\\\.\\PhysicalDrive", drive, "", win::GENERIC_READ | win::GENERIC_WRITE,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE);
    if (!disk) continue;
    win::GETVERSIONINPARAMS version{};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(disk.get(), win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned,
                              nullptr))
      continue;
    std::uint8_t block[kSmartFixedBlock] = {};
    block[offsetof(win::SENDCMDINPARAMS, irDriveRegs) + offsetof(win::IDEREGS, bCommandReg)] = win::ID_CMD;
    // The input length covers the whole SENDCMDINPARAMS, including its one trailing byte.
    if (win::DeviceIoControl(disk.get(), win::SMART_RCV_DRIVE_DATA, block, sizeof(win::SENDCMDINPARAMS), block,
                             sizeof block, &returned, nullptr) &&
        ReplySizeField(block) > 46)
      return FromIdentify(block + offsetof(win::SENDCMDOUTPARAMS, bBuffer));
  }
  return std::nullopt;
}

// The methods run in a fixed order and the first that yields an identity wins; the result is
// nullopt only when all four fail.
std::optional<DiskIdentity> GetDiskSerial() {
  if (auto d = SmartIdentify()) return d;
  if (auto d = ScsiMiniportIdentify()) return d;
  if (auto d = StoragePropertyIdentify()) return d;
  return SmartIdentifyFixedRequest();
}

}  // namespace XRMacID

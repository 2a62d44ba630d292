/*
 * Answers disk identify requests from the machine description: Disk finds a disk's entry under the
 * identity figure "disks" by its decimal number, and Grants reads the boolean ("scsi", "smart",
 * "property") that lets that disk answer one kind of request. DiskIdentifyControl serves the SMART
 * version and ATA identify, OpenScsiPort hands out a port handle for the number ScsiPortNumber
 * parsed, on which ScsiIdentifyControl answers the miniport identify, and DiskPropertyWithStrings
 * builds the device descriptor with its strings. The control handlers return false for a code that
 * is not theirs and otherwise true with result set.
 */
#include "platform/win/storage_identify.h"

#include <cstring>
#include <string>

#include "platform/internal/errors.h"
#include "platform/internal/identity.h"
#include "platform/internal/storage_identify.h"
#include "platform/win/drives.h"
#include "platform/win/error.h"

namespace platform {
namespace {

// A missing figure, a figure or entry that is not an object, or no entry for the number all give
// nullptr.
const nlohmann::json* Disk(std::uint32_t number) {
  const nlohmann::json* disks = IdentityFigure("disks");
  if (disks == nullptr || !disks->is_object()) return nullptr;
  const std::string key = std::to_string(number);
  if (!disks->contains(key) || !(*disks)[key].is_object()) return nullptr;
  return &(*disks)[key];
}

// Only a JSON true grants; an absent, non-boolean or false value refuses.
bool Grants(const nlohmann::json& disk, const char* method) {
  return disk.contains(method) && disk[method].is_boolean() && disk[method].get<bool>();
}

std::string Text(const nlohmann::json& disk, const char* key) {
  return disk.contains(key) && disk[key].is_string() ? disk[key].get<std::string>() : std::string();
}

// ATA strings: two characters per word, the first in the high byte, blank padded.
void PutAtaString(win::BYTE* identify, int first_word, int words, const std::string& text) {
  for (int i = 0; i < words * 2; ++i) {
    const char c = static_cast<std::size_t>(i) < text.size() ? text[static_cast<std::size_t>(i)] : ' ';
    const int word = first_word + i / 2;
    // The even character of each pair goes to the odd (high) byte of its little-endian word: text
    // "AB" at word 10 puts 'A' in byte 21 and 'B' in byte 20; text past words*2 characters is cut
    // off.
    identify[word * 2 + (i % 2 == 0 ? 1 : 0)] = static_cast<win::BYTE>(c);
  }
}

void IdentifyData(const nlohmann::json& disk, win::BYTE* identify) {
  std::memset(identify, 0, win::IDENTIFY_BUFFER_SIZE);
  identify[0] = 0x40;  // fixed, non-removable ATA device
  // Serial in words 10-19 (20 characters), firmware in 23-26 (8), model in 27-46 (40).
  PutAtaString(identify, 10, 10, Text(disk, "serial"));
  PutAtaString(identify, 23, 4, Text(disk, "firmware"));
  PutAtaString(identify, 27, 20, Text(disk, "model"));
}

// Writes SENDCMDOUTPARAMS with the identify data at `out`.
void IdentifyReply(const nlohmann::json& disk, win::BYTE* out) {
  win::SENDCMDOUTPARAMS reply{};
  reply.cBufferSize = win::IDENTIFY_BUFFER_SIZE;
  // Only the 16 header bytes before bBuffer come from reply; the 512 identify bytes are written
  // straight into out after them.
  std::memcpy(out, &reply, offsetof(win::SENDCMDOUTPARAMS, bBuffer));
  IdentifyData(disk, out + offsetof(win::SENDCMDOUTPARAMS, bBuffer));
}

// 16 + 512 = 528 bytes, since the packed header ends at offset 16.
constexpr win::DWORD kIdentifyReplySize = offsetof(win::SENDCMDOUTPARAMS, bBuffer) + win::IDENTIFY_BUFFER_SIZE;

}  // namespace

// Accepts "\\.\" or "\\?\", then "Scsi" in any case, at least one digit and a final colon:
// "\\.\scsi3:" gives 3, anything else gives -1.
long ScsiPortNumber(std::u16string_view p) {
  if (!(p.rfind(u"\\\\.\\", 0) == 0 || p.rfind(u"\\\\?\\", 0) == 0)) return -1;
  p.remove_prefix(4);
  constexpr std::u16string_view kName = u"SCSI";
  if (p.size() < kName.size() + 2 || p.back() != u':') return -1;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char16_t c = p[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != kName[i]) return -1;
  }
  long n = 0;
  for (std::size_t i = kName.size(); i + 1 < p.size(); ++i) {
    // Checking n before the multiply keeps it below about 10,000, so a long run of digits cannot
    // overflow.
    if (p[i] < u'0' || p[i] > u'9' || n > 1000) return -1;
    n = n * 10 + (p[i] - u'0');
  }
  return n;
}

win::HANDLE OpenScsiPort(long port) {
  // The port number picks the disk entry of the same number, and that disk needs its "scsi" grant.
  const nlohmann::json* disk = port >= 0 ? Disk(static_cast<std::uint32_t>(port)) : nullptr;
  if (disk == nullptr || !Grants(*disk, "scsi")) {
    win::SetLastError(win::ERROR_FILE_NOT_FOUND);
    return win::INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<ScsiPortDevice>();
  obj->port = static_cast<std::uint32_t>(port);
  return AddHandle(obj);
}

bool IdentityDiskExists(long number) { return number >= 0 && Disk(static_cast<std::uint32_t>(number)) != nullptr; }

bool DiskIdentifyControl(std::uint32_t number, win::DWORD code, void* in, win::DWORD in_size, void* out,
                         win::DWORD out_size, win::DWORD* returned, win::BOOL& result) {
  if (code != win::SMART_GET_VERSION && code != win::SMART_RCV_DRIVE_DATA) return false;
  const nlohmann::json* disk = Disk(number);
  if (disk == nullptr || !Grants(*disk, "smart")) {
    result = Fail(win::ERROR_INVALID_FUNCTION);
    return true;
  }
  if (code == win::SMART_GET_VERSION) {
    if (out == nullptr || out_size < sizeof(win::GETVERSIONINPARAMS)) {
      result = Fail(win::ERROR_INSUFFICIENT_BUFFER);
      return true;
    }
    win::GETVERSIONINPARAMS v{};
    v.bVersion = 1;
    v.bRevision = 1;
    // One bit for the number modulo 4: disk 5 sets bit 1, 0x02.
    v.bIDEDeviceMap = static_cast<win::BYTE>(1u << (number % 4));
    v.fCapabilities = 0x7;  // ATA identify, ATAPI identify, SMART commands
    std::memcpy(out, &v, sizeof v);
    if (returned) *returned = sizeof v;
    result = win::TRUE;
    return true;
  }
  // 32 bytes: only the request header is read, never its data buffer, so in_size need not cover
  // bBuffer.
  constexpr win::DWORD kRequestSize = offsetof(win::SENDCMDINPARAMS, bBuffer);
  if (in == nullptr || in_size < kRequestSize || out == nullptr || out_size < kIdentifyReplySize) {
    result = Fail(win::ERROR_INSUFFICIENT_BUFFER);
    return true;
  }
  win::SENDCMDINPARAMS request;
  std::memcpy(&request, in, kRequestSize);
  if (request.irDriveRegs.bCommandReg != win::ID_CMD) {
    result = Fail(win::ERROR_INVALID_FUNCTION);  // an ATA disk has no packet interface
    return true;
  }
  IdentifyReply(*disk, static_cast<win::BYTE*>(out));
  if (returned) *returned = kIdentifyReplySize;
  result = win::TRUE;
  return true;
}

bool ScsiIdentifyControl(const ScsiPortDevice& port, win::DWORD code, void* in, win::DWORD in_size, void* out,
                         win::DWORD out_size, win::DWORD* returned, win::BOOL& result) {
  if (code != win::IOCTL_SCSI_MINIPORT) return false;
  // 28 + 32 = 60 bytes in and 28 + 528 = 556 out: the SRB_IO_CONTROL header followed by the SMART
  // request or reply.
  constexpr win::DWORD kIn = sizeof(win::SRB_IO_CONTROL) + offsetof(win::SENDCMDINPARAMS, bBuffer);
  constexpr win::DWORD kOut = sizeof(win::SRB_IO_CONTROL) + kIdentifyReplySize;
  if (in == nullptr || in_size < kIn || out == nullptr || out_size < kOut) {
    result = Fail(win::ERROR_INSUFFICIENT_BUFFER);
    return true;
  }
  win::SRB_IO_CONTROL header;
  std::memcpy(&header, in, sizeof header);
  win::SENDCMDINPARAMS request;
  std::memcpy(&request, static_cast<const win::BYTE*>(in) + sizeof header, offsetof(win::SENDCMDINPARAMS, bBuffer));
  const nlohmann::json* disk = Disk(port.port);
  // The "scsi" grant was checked when the port was opened; here the request must be a SCSIDISK
  // identify of drive 0 on a disk that is still described.
  if (std::memcmp(header.Signature, "SCSIDISK", 8) != 0 || header.ControlCode != win::IOCTL_SCSI_MINIPORT_IDENTIFY ||
      request.irDriveRegs.bCommandReg != win::ID_CMD || request.bDriveNumber != 0 || disk == nullptr) {
    result = Fail(win::ERROR_INVALID_FUNCTION);
    return true;
  }
  auto* bytes = static_cast<win::BYTE*>(out);
  header.ReturnCode = 0;
  // The caller's header comes back with ReturnCode cleared, followed by the identify reply at
  // offset 28.
  std::memcpy(bytes, &header, sizeof header);
  IdentifyReply(*disk, bytes + sizeof header);
  if (returned) *returned = kOut;
  result = win::TRUE;
  return true;
}

bool DiskPropertyWithStrings(std::uint32_t number, std::uint32_t bus_type, bool removable, const void* in,
                             win::DWORD in_size, void* out, win::DWORD out_size, win::DWORD* returned,
                             win::BOOL& result) {
  const nlohmann::json* disk = Disk(number);
  // Returning false here, unlike the other handlers, leaves the request to the caller instead of
  // failing it.
  if (disk == nullptr || !Grants(*disk, "property")) return false;
  if (in == nullptr || in_size < sizeof(win::STORAGE_PROPERTY_QUERY)) return false;
  win::STORAGE_PROPERTY_QUERY query;
  std::memcpy(&query, in, sizeof query);
  if (query.PropertyId != win::StorageDeviceProperty || query.QueryType != win::PropertyStandardQuery) return false;
  // The blob starts with zeroed room for the fixed descriptor, which is copied in last, once the
  // string offsets and total size are known.
  std::string blob(offsetof(win::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties), '\0');
  win::STORAGE_DEVICE_DESCRIPTOR desc{};
  // Appends a NUL-terminated string and returns its offset from the descriptor start: with a
  // header of H bytes, model "AB" lands at H and firmware at H + 3.
  auto add = [&](const std::string& text) -> win::DWORD {
    const auto at = static_cast<win::DWORD>(blob.size());
    blob += text;
    blob += '\0';
    return at;
  };
  desc.ProductIdOffset = add(Text(*disk, "model"));
  desc.ProductRevisionOffset = add(Text(*disk, "firmware"));
  // property_serial wins whenever the key exists, even when it is not a string and so reads as
  // empty.
  desc.SerialNumberOffset =
      add(disk->contains("property_serial") ? Text(*disk, "property_serial") : Text(*disk, "serial"));
  desc.Version = sizeof desc;
  desc.Size = static_cast<win::DWORD>(blob.size());
  desc.RemovableMedia = removable ? 1 : 0;
  desc.BusType = bus_type;
  std::memcpy(blob.data(), &desc, offsetof(win::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
  // Below the fixed part the call fails; from there on, the head of the blob is copied and
  // returned holds the bytes written.
  if (out == nullptr || out_size < offsetof(win::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties)) {
    result = Fail(win::ERROR_INSUFFICIENT_BUFFER);
    return true;
  }
  // A short buffer gets the head of the descriptor, as the driver does.
  const win::DWORD n = out_size < blob.size() ? out_size : static_cast<win::DWORD>(blob.size());
  std::memcpy(out, blob.data(), n);
  if (returned) *returned = n;
  result = win::TRUE;
  return true;
}

}  // namespace platform

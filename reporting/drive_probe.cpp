/*
 * Probes Windows storage through DeviceIoControl. DriveTable's constructor maps each fixed drive
 * letter to the physical disk number its volume reports. PickSsdDrive then opens each disk,
 * decides from trim, seek-penalty and rotation-rate queries whether it is solid-state, and picks
 * the letter with the most free space among those disks. PickLargestFixedDrive works alone from
 * the letter mask and skips USB-attached volumes. FormatWide builds the device paths into
 * 260-character buffers. PickSsdDrive appends to ssd_letters_ on every call, so calling it twice
 * lists letters twice.
 */
#include "reporting/drive_probe.h"

#include <cstring>
#include <string>

#include "platform/win/drives.h"
#include "platform/win/handles.h"

namespace {

constexpr std::size_t kPathChars = 260;

// Sends one storage query; true when it succeeded and returned exactly `expect` bytes.
bool Query(win::HANDLE h, win::DWORD code, void* in, win::DWORD in_size, void* out, win::DWORD out_size,
           win::DWORD expect) {
  win::DWORD returned = 0;
  // A short reply fails even when the call succeeds; e.g. 8 bytes returned against an expected 12
  // gives false.
  return win::DeviceIoControl(h, code, in, in_size, out, out_size, &returned, nullptr) && returned == expect;
}

bool QueryFlag(win::HANDLE disk, win::STORAGE_PROPERTY_ID property, bool& flag) {
  win::STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = win::PropertyStandardQuery;
  // Both properties reply with a 12-byte descriptor whose flag byte is at offset 8; a reply of any
  // other size is rejected by Query.
  win::BYTE out[12] = {};
  if (!Query(disk, win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out, sizeof out, 12)) return false;
  flag = out[8] != 0;  // TrimEnabled / IncursSeekPenalty
  return true;
}

// IDENTIFY DEVICE through ATA pass-through: word 217, the nominal rotation rate.
bool QueryRotationRate(win::HANDLE disk, std::uint16_t& rate) {
  // Room for the pass-through header followed by the 512-byte identify block; the same buffer is
  // sent and received.
  win::BYTE buffer[560] = {};
  win::ATA_PASS_THROUGH_EX header{};
  header.Length = sizeof(win::ATA_PASS_THROUGH_EX);
  header.AtaFlags = win::ATA_FLAGS_DATA_IN;
  header.DataTransferLength = 512;
  // Seconds the drive has to answer.
  header.TimeOutValue = 5;
  header.DataBufferOffset = sizeof(win::ATA_PASS_THROUGH_EX);
  // Byte 6 of the task file is the command register; the value written selects the command named
  // above.
  header.CurrentTaskFile[6] = 0xEC;
  std::memcpy(buffer, &header, sizeof header);
  if (!Query(disk, win::IOCTL_ATA_PASS_THROUGH, buffer, sizeof buffer, buffer, sizeof buffer, sizeof buffer)) return false;
  // Word 217 lies 434 bytes into the identify data, which is read from offset 48 of the buffer.
  std::memcpy(&rate, buffer + 48 + 217 * 2, 2);
  return true;
}

std::uint64_t FreeBytes(const std::u16string& root, bool& ok) {
  win::ULARGE_INTEGER avail{}, total{}, total_free{};
  // On failure the zero-initialised avail gives 0; both callers use the value only when ok is
  // true.
  ok = win::GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &total_free) != win::FALSE;
  return avail.QuadPart;
}

}  // namespace

// Replaces each "%c" with the letter and copies other characters as they are, so a lone % stays.
// Returns -1 without writing when the text plus terminator exceeds 260 characters, else the length
// without terminator; e.g. "\\\\.\\%c:" with 'D' gives "\\.\D:" and 6.
int FormatWide(char16_t* buffer, const char16_t* format, char16_t letter) {
  std::u16string out;
  for (const char16_t* p = format; *p; ++p) {
    if (p[0] == u'%' && p[1] == u'c') {
      out += letter;
      ++p;
    } else {
      out += *p;
    }
  }
  if (out.size() + 1 > kPathChars) return -1;
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(char16_t));
  return static_cast<int>(out.size());
}

// As above for "%d", in decimal with a leading '-' for negatives; e.g. "\\\\?\\PhysicalDrive%d"
// with 1 gives 18 characters.
int FormatWide(char16_t* buffer, const char16_t* format, long number) {
  std::u16string out;
  for (const char16_t* p = format; *p; ++p) {
    if (p[0] == u'%' && p[1] == u'd') {
      for (char c : std::to_string(number)) out += static_cast<char16_t>(c);
      ++p;
    } else {
      out += *p;
    }
  }
  if (out.size() + 1 > kPathChars) return -1;
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(char16_t));
  return static_cast<int>(out.size());
}

DriveTable::DriveTable() {
  const win::DWORD mask = win::GetLogicalDrives();
  // Bit i of the mask stands for letter 'A'+i, e.g. bit 2 for C.
  for (int i = 0; i < 32; ++i) {
    if (!(mask & (1u << i))) continue;
    const auto letter = static_cast<char16_t>(u'A' + i);
    const char16_t root[] = {letter, u':', 0};
    if (win::GetDriveTypeW(root) != win::DRIVE_FIXED) continue;
    char16_t path[kPathChars];
    if (FormatWide(path, u"\\\\.\\%c:", letter) < 0) continue;
    // A volume that cannot be opened read-write with shared access is skipped.
    win::UniqueHandle volume(win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                              0, nullptr));
    if (!volume) continue;
    win::STORAGE_DEVICE_NUMBER number{};
    const bool ok = Query(volume.get(), win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                          sizeof number);
    // Closed as soon as the number is read; only the number is kept.
    volume.reset();
    if (!ok) continue;
    const std::uint64_t device = number.DeviceNumber;
    // Volumes sharing a disk number, e.g. C and D on disk 0, collect under one entry.
    auto it = devices_.begin();
    while (it != devices_.end() && it->first != device) ++it;
    if (it == devices_.end()) {
      devices_.emplace_back(device, std::vector<char16_t>{letter});
    } else {
      it->second.push_back(letter);
    }
  }
}

SsdPick DriveTable::PickSsdDrive() {
  SsdPick result;
  for (const auto& [device, letters] : devices_) {
    char16_t path[kPathChars];
    if (FormatWide(path, u"\\\\?\\PhysicalDrive%d", static_cast<long>(device)) < 0) continue;
    // Access 0 opens the disk for queries only, with no read or write rights.
    win::UniqueHandle disk(win::CreateFileW(path, 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                            win::OPEN_EXISTING, 0, nullptr));
    if (!disk) continue;
    // Solid-state by default. A successful trim query sets the result from its flag; a seek
    // penalty or a rotation rate of 2 or more forces rotating. A disk whose queries all fail
    // therefore counts as solid-state.
    bool solid = true;
    if (bool trim = false; QueryFlag(disk.get(), win::StorageDeviceTrimProperty, trim)) solid = trim;
    if (bool penalty = false; QueryFlag(disk.get(), win::StorageDeviceSeekPenaltyProperty, penalty) && penalty)
      solid = false;
    // In ATA, word 217 is 1 for non-rotating media and 0 when not reported, so only values from 2
    // up mark a spinning disk.
    if (std::uint16_t rate = 0; QueryRotationRate(disk.get(), rate) && rate >= 2) solid = false;
    if (!solid) continue;
    // Every letter of a solid-state disk is recorded, even one whose free space cannot be read.
    ssd_letters_.insert(ssd_letters_.end(), letters.begin(), letters.end());
    char16_t best_letter = 0;
    std::uint64_t best_gib = 0;
    for (char16_t letter : letters) {
      const char16_t root[] = {letter, u':', 0};
      bool ok = false;
      // The shift truncates to whole GiB, e.g. 1.9 GiB becomes 1, so a drive under 1 GiB free
      // never beats best_gib 0.
      const std::uint64_t gib = FreeBytes(root, ok) >> 30;
      if (ok && gib > best_gib) {
        best_gib = gib;
        best_letter = letter;
      }
    }
    // The strict > keeps the earlier device on a tie, and a disk whose best is 0 GiB never
    // replaces the empty result.
    if (best_gib > result.free_gib) result = {best_letter, best_gib};
  }
  return result;
}

std::u16string PickLargestFixedDrive() {
  // The loop starts at C, skipping A and B; 'A' comes back only when no drive qualifies.
  char16_t best = u'A';
  std::uint64_t best_free = 0;
  const win::DWORD mask = win::GetLogicalDrives();
  for (int i = 2; i <= 25; ++i) {
    if (!(mask & (1u << i))) continue;
    const auto letter = static_cast<char16_t>(u'A' + i);
    // With trailing backslash, the form GetDiskFreeSpaceExW also takes below.
    const char16_t root[] = {letter, u':', u'\\', 0};
    if (win::GetDriveTypeW(root) != win::DRIVE_FIXED) continue;
    char16_t path[kPathChars];
    if (FormatWide(path, u"\\\\?\\%c:", letter) < 0) continue;
    win::UniqueHandle volume(win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                              nullptr, win::OPEN_EXISTING, 0, nullptr));
    // A volume that cannot be opened is not checked for USB and still competes.
    if (volume) {
      // Raw device descriptor; the dword at offset 28 is its bus type.
      win::BYTE desc[552] = {};
      win::STORAGE_PROPERTY_QUERY query{};
      query.PropertyId = win::StorageDeviceProperty;
      query.QueryType = win::PropertyStandardQuery;
      win::DWORD returned = 0;
      const bool ok = win::DeviceIoControl(volume.get(), win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, desc,
                                           sizeof desc, &returned, nullptr) != win::FALSE;
      volume.reset();
      win::DWORD bus = 0;
      std::memcpy(&bus, desc + 28, 4);
      // Only a successful query naming USB excludes the drive; after a failed one, bus comes from
      // the zeroed buffer.
      if (ok && bus == win::BusTypeUsb) continue;
    }
    bool ok = false;
    const std::uint64_t free_bytes = FreeBytes(root, ok);
    // >= lets a later letter win a tie, and since best_free starts at 0, even a drive with 0 free
    // replaces 'A'.
    if (ok && free_bytes >= best_free) {
      best_free = free_bytes;
      best = letter;
    }
  }
  return std::u16string(1, best);
}

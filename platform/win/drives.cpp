/*
 * Resolves drive letters to the description's drive records, adding Z: as the host root when the
 * description leaves it out. Drive, free-space and storage-control calls are answered from those
 * records. Opening a volume or physical drive creates a kernel object carrying a copy of the
 * record, and DeviceIoControl finds that object by handle and dispatches on its type. Trim,
 * seek-penalty and rotation figures come from the record when it sets them, or else from the sysfs
 * queue folder of the host block device that holds the drive's folder.
 */
#include "platform/win/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>

#include "platform/internal/devices.h"
#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/paths.h"
#include "platform/internal/storage_identify.h"
#include "platform/machine.h"
#include "platform/win/error.h"

namespace fs = std::filesystem;

namespace {

// A drive as the machine describes it; the host's own root stands in for Z:
// unless the description says otherwise.
std::optional<platform::DriveInfo> FindDrive(char letter) {
  const auto& m = platform::Machine::Current();
  // A Z: listed in the description replaces the default below.
  if (auto d = m.Drive(letter)) return d;
  if (letter == platform::kHostDrive) {
    platform::DriveInfo z;
    z.letter = platform::kHostDrive;
    z.type = platform::DriveType::kRemote;
    z.volume_opens = false;
    // The default Z: is remote and cannot be opened as a volume or a disk.
    z.disk_opens = false;
    return z;
  }
  return std::nullopt;
}

fs::path HostFolderOf(const platform::DriveInfo& d) {
  return d.letter == platform::kHostDrive && !platform::Machine::Current().Drive(d.letter)
             ? fs::path("/")
             : platform::Machine::Current().DriveDir(d.letter);
}

// The sysfs queue folder of the block device that holds a host folder.
std::optional<fs::path> QueueDir(const fs::path& folder) {
  struct stat st;
  // A major number of 0 marks a file system with no block device behind it, so no figures can be
  // read.
  if (::stat(folder.c_str(), &st) != 0 || major(st.st_dev) == 0) return std::nullopt;
  fs::path dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::error_code ec;
  fs::path real = fs::canonical(dev, ec);
  if (ec) return std::nullopt;
  // A partition's node holds a "partition" file and has no queue of its own; its parent is the
  // whole disk, so .../sda/sda1 leads to .../sda/queue.
  if (fs::exists(real / "partition", ec)) real = real.parent_path();
  if (!fs::exists(real / "queue", ec)) return std::nullopt;
  return real / "queue";
}

std::optional<std::uint64_t> ReadNumber(const fs::path& file) {
  std::ifstream in(file);
  std::uint64_t v;
  if (in >> v) return v;
  return std::nullopt;
}

// Trim, seek penalty and rotation rate: set by the description, or read off the host.
struct StorageFigures {
  std::optional<bool> trim, seek_penalty;
  std::optional<std::uint16_t> rotation;
};

StorageFigures FiguresOf(const platform::DriveInfo& d) {
  using Src = platform::Figure<bool>::Source;
  StorageFigures f;
  std::optional<fs::path> q;
  bool q_done = false;
  // The queue folder is looked up at most once, and only when some figure is to come from the
  // host.
  auto queue = [&]() -> const std::optional<fs::path>& {
    if (!q_done) {
      q = QueueDir(HostFolderOf(d));
      q_done = true;
    }
    return q;
  };
  // A source other than set or host leaves the figure empty, and the queries answer an empty
  // figure with ERROR_NOT_SUPPORTED.
  if (d.trim.source == Src::kSet) {
    f.trim = d.trim.value;
  } else if (d.trim.source == Src::kHost && queue()) {
    // A non-zero discard limit means the device accepts trim.
    if (auto v = ReadNumber(*queue() / "discard_max_bytes")) f.trim = *v > 0;
  }
  if (d.seek_penalty.source == Src::kSet) {
    f.seek_penalty = d.seek_penalty.value;
  } else if (d.seek_penalty.source == Src::kHost && queue()) {
    if (auto v = ReadNumber(*queue() / "rotational")) f.seek_penalty = *v != 0;
  }
  using RSrc = platform::Figure<std::uint16_t>::Source;
  if (d.rotation_rate.source == RSrc::kSet) {
    f.rotation = d.rotation_rate.value;
  } else if (d.rotation_rate.source == RSrc::kHost && queue()) {
    // The host tells only whether the disk spins; a spinning one reports no rate.
    if (auto v = ReadNumber(*queue() / "rotational")) f.rotation = static_cast<std::uint16_t>(*v != 0 ? 0 : 1);
  }
  return f;
}

class VolumeDevice : public platform::KernelObject {
 public:
  platform::DriveInfo drive;
};
class DiskDevice : public platform::KernelObject {
 public:
  platform::DriveInfo drive;  // the first volume on the disk speaks for it
};

win::HANDLE FailedOpen(win::DWORD e) {
  win::SetLastError(e);
  return win::INVALID_HANDLE_VALUE;
}

win::BOOL QueryProperty(const platform::DriveInfo& d, const void* in, win::DWORD in_size, void* out,
                        win::DWORD out_size, win::DWORD* returned) {
  using namespace win;
  if (in == nullptr || in_size < sizeof(STORAGE_PROPERTY_QUERY)) return platform::Fail(ERROR_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY query;
  // The query is copied out rather than cast, so the input buffer need not be aligned.
  std::memcpy(&query, in, sizeof query);
  if (query.QueryType != PropertyStandardQuery) return platform::Fail(ERROR_INVALID_FUNCTION);
  const StorageFigures figures = FiguresOf(d);
  auto answer12 = [&](std::optional<bool> v) -> BOOL {
    if (!v) return platform::Fail(ERROR_NOT_SUPPORTED);
    if (out == nullptr || out_size < 12) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
    DEVICE_TRIM_DESCRIPTOR desc{};  // same layout for both descriptors
    // Version and Size both hold 12, and the flag lands at byte 8, which is IncursSeekPenalty in
    // the seek-penalty descriptor.
    desc.Version = 12;
    desc.Size = 12;
    desc.TrimEnabled = *v ? 1 : 0;
    std::memcpy(out, &desc, 12);
    if (returned) *returned = 12;
    return TRUE;
  };
  switch (query.PropertyId) {
    case StorageDeviceTrimProperty:
      return answer12(figures.trim);
    case StorageDeviceSeekPenaltyProperty:
      return answer12(figures.seek_penalty);
    case StorageDeviceProperty: {
      if (!d.bus_query_ok) return platform::Fail(ERROR_NOT_SUPPORTED);
      // RawDeviceProperties sits at byte 36, so the reply is a 36-byte descriptor with no raw
      // properties and zero string offsets.
      constexpr DWORD kSize = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
      if (out == nullptr || out_size < kSize) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
      STORAGE_DEVICE_DESCRIPTOR desc{};
      desc.Version = kSize;
      desc.Size = kSize;
      desc.RemovableMedia = d.type == platform::DriveType::kRemovable ? 1 : 0;
      desc.BusType = d.bus_type;
      std::memcpy(out, &desc, kSize);
      if (returned) *returned = kSize;
      return TRUE;
    }
  }
  return platform::Fail(ERROR_INVALID_FUNCTION);
}

win::BOOL AtaIdentify(const platform::DriveInfo& d, void* in, win::DWORD in_size, void* out, win::DWORD out_size,
                      win::DWORD* returned) {
  using namespace win;
  // 560 bytes in all: the 48-byte header followed by the 512-byte identify block.
  constexpr DWORD kTotal = sizeof(ATA_PASS_THROUGH_EX) + 512;
  if (in == nullptr || out == nullptr || in_size < sizeof(ATA_PASS_THROUGH_EX) || out_size < kTotal)
    return platform::Fail(ERROR_INVALID_PARAMETER);
  ATA_PASS_THROUGH_EX hdr;
  std::memcpy(&hdr, in, sizeof hdr);
  // Only a single 512-byte transfer placed right after the header, with command 0xEC in the task
  // file, is answered.
  if (hdr.Length != sizeof(ATA_PASS_THROUGH_EX) || hdr.DataTransferLength != 512 ||
      hdr.DataBufferOffset != sizeof(ATA_PASS_THROUGH_EX) || hdr.CurrentTaskFile[6] != 0xEC)
    return platform::Fail(ERROR_INVALID_PARAMETER);
  const StorageFigures figures = FiguresOf(d);
  if (!figures.rotation) return platform::Fail(ERROR_NOT_SUPPORTED);
  auto* bytes = static_cast<BYTE*>(out);
  // Input and output may be one buffer; the header is copied only when they differ.
  if (out != in) std::memcpy(bytes, &hdr, sizeof hdr);
  std::memset(bytes + sizeof hdr, 0, 512);
  const WORD rate = *figures.rotation;
  // Identify word 217 carries the rate, at byte 434 of the data block; every other word is zero.
  std::memcpy(bytes + sizeof hdr + 217 * 2, &rate, 2);
  if (returned) *returned = kTotal;
  return TRUE;
}

}  // namespace

namespace platform {

win::HANDLE OpenVolumeDevice(char letter) {
  auto d = FindDrive(letter);
  if (!d) return FailedOpen(win::ERROR_FILE_NOT_FOUND);
  if (!d->volume_opens) return FailedOpen(win::ERROR_ACCESS_DENIED);
  auto obj = std::make_shared<VolumeDevice>();
  obj->drive = *d;
  return AddHandle(obj);
}

win::HANDLE OpenPhysicalDrive(long number) {
  for (const auto& d : Machine::Current().Drives()) {
    // The first drive record with this device number answers for the disk.
    if (static_cast<long>(d.device_number) != number) continue;
    if (!d.disk_opens) return FailedOpen(win::ERROR_ACCESS_DENIED);
    auto obj = std::make_shared<DiskDevice>();
    obj->drive = d;
    return AddHandle(obj);
  }
  if (IdentityDiskExists(number)) {  // a disk the description knows only by its identify data
    // The identity-only disk gets a default record with only its number set.
    auto obj = std::make_shared<DiskDevice>();
    obj->drive.device_number = static_cast<std::uint32_t>(number);
    return AddHandle(obj);
  }
  return FailedOpen(win::ERROR_FILE_NOT_FOUND);
}

}  // namespace platform

namespace win {

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit 0 is A:, so drives C: and D: together with the host Z: give 0x0200000C.
  for (const auto& d : platform::Machine::Current().Drives()) mask |= 1u << (d.letter - 'A');
  mask |= 1u << (platform::kHostDrive - 'A');
  return mask;
}

UINT GetDriveTypeW(LPCWSTR root) {
  std::u16string r;
  if (root == nullptr) {
    // With no root, the current directory's first three characters, such as C:\, name the drive.
    r = platform::CurrentDirectory().substr(0, 3);
  } else {
    r = root;
    if (r.rfind(u"\\\\?\\", 0) == 0) r.erase(0, 4);
  }
  if (r.size() < 2 || r.size() > 3 || r[1] != u':' || (r.size() == 3 && r[2] != u'\\' && r[2] != u'/'))
    return DRIVE_NO_ROOT_DIR;
  char16_t c = r[0] >= u'a' && r[0] <= u'z' ? static_cast<char16_t>(r[0] - 32) : r[0];
  if (c < u'A' || c > u'Z') return DRIVE_NO_ROOT_DIR;
  auto d = FindDrive(static_cast<char>(c));
  return d ? static_cast<UINT>(d->type) : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* total_free) {
  platform::MappedPath mp;
  if (DWORD e = platform::MapPath(directory ? directory : u".", mp); e != ERROR_SUCCESS) return platform::Fail(e);
  auto d = FindDrive(mp.drive);
  if (!d) return platform::Fail(ERROR_PATH_NOT_FOUND);
  if (!d->free_query_ok) return platform::Fail(ERROR_NOT_READY);
  std::uint64_t avail = 0, size = 0;
  struct statvfs vfs;
  // Host figures come first and the record's free_bytes and total_bytes each override them; if
  // statvfs fails, both stay 0 unless the record sets them.
  if (::statvfs(HostFolderOf(*d).c_str(), &vfs) == 0) {
    avail = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    size = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  }
  if (d->free_bytes) avail = *d->free_bytes;
  if (d->total_bytes) size = *d->total_bytes;
  // Total is raised to free, so free_bytes of 500 GB on a 100 GB host disk reports 500 GB total;
  // caller-free and total-free are always equal.
  if (size < avail) size = avail;
  if (free_to_caller) free_to_caller->QuadPart = avail;
  if (total) total->QuadPart = size;
  if (total_free) total_free->QuadPart = avail;
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                     OVERLAPPED* /*overlapped*/) {
  // The count is zeroed first so that every failure reports 0 bytes.
  if (returned) *returned = 0;
  auto obj = platform::LookupHandle(device);
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  // SCSI port objects are handled entirely by the identify module; a code it does not take fails.
  if (auto port = std::dynamic_pointer_cast<platform::ScsiPortDevice>(obj)) {
    BOOL result = FALSE;
    if (platform::ScsiIdentifyControl(*port, code, in, in_size, out, out_size, returned, result)) return result;
    return platform::Fail(ERROR_INVALID_FUNCTION);
  }
  const platform::DriveInfo* drive = nullptr;
  bool is_volume = false;
  if (auto v = std::dynamic_pointer_cast<VolumeDevice>(obj)) {
    drive = &v->drive;
    is_volume = true;
  } else if (auto disk = std::dynamic_pointer_cast<DiskDevice>(obj)) {
    drive = &disk->drive;
  } else {
    return platform::Fail(ERROR_INVALID_FUNCTION);
  }
  switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      if (out == nullptr || out_size < sizeof(STORAGE_DEVICE_NUMBER)) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
      // A volume reports partition 1 and a disk reports partition 0.
      STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, drive->device_number, is_volume ? 1u : 0u};
      std::memcpy(out, &n, sizeof n);
      if (returned) *returned = sizeof n;
      return TRUE;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      BOOL result = FALSE;
      // Disks first try the property answer with vendor strings; when that does not take the
      // query, the plain answer follows.
      if (!is_volume &&
          platform::DiskPropertyWithStrings(drive->device_number, drive->bus_type,
                                            drive->type == platform::DriveType::kRemovable, in, in_size, out, out_size,
                                            returned, result))
        return result;
      return QueryProperty(*drive, in, in_size, out, out_size, returned);
    }
    case IOCTL_ATA_PASS_THROUGH:
      if (is_volume) return platform::Fail(ERROR_INVALID_FUNCTION);
      return AtaIdentify(*drive, in, in_size, out, out_size, returned);
    default: {
      BOOL result = FALSE;
      // Other codes go to the disk identify module for disks only; on volumes they fail.
      if (!is_volume && platform::DiskIdentifyControl(drive->device_number, code, in, in_size, out, out_size, returned,
                                                      result))
        return result;
      return platform::Fail(ERROR_INVALID_FUNCTION);
    }
  }
}

}  // namespace win

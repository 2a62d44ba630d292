// The interface between the 7-Zip kit (bit7z.h) and the 7-Zip library that
// the installer carries (platform/modules/seven_zip, "7za.dll"). The library
// only decodes: it reads the archive and hands out entries through the
// caller's functions, so every file it produces is written by the caller,
// through the machine's Windows paths.
#pragma once
#include <cstdint>

extern "C" {

// Raised whenever this interface changes; a library of another version is not ours.
constexpr std::uint32_t kSevenZipModuleAbi = 1;

enum KelvarsEntryKind : int { kKelvarsEntryFile = 0, kKelvarsEntryFolder = 1, kKelvarsEntryOther = 2 };

// Callbacks return 0 to go on, or a Windows error code that ends the extraction with it.
struct KelvarsArchiveIo {
  void* context;
  // Reads up to `size` bytes at the current position: the count, 0 at the end, -1 on error.
  std::int64_t (*read)(void* context, void* buffer, std::uint64_t size);
  // Moves to `offset` from 0 start, 1 current, 2 end: the new position, or -1.
  std::int64_t (*seek)(void* context, std::int64_t offset, int whence);
  // An entry begins; `path` is its name as stored (UTF-8, "/" or "\" between folders).
  std::uint32_t (*begin_entry)(void* context, const char* path, int kind);
  // The next bytes of the current file entry, in order.
  std::uint32_t (*write)(void* context, const void* data, std::uint64_t size);
  std::uint32_t (*end_entry)(void* context);
};

// The library's exports, looked up by these names.
using KelvarsSevenZipAbiFn = std::uint32_t (*)();
using KelvarsExtract7zFn = std::uint32_t (*)(const KelvarsArchiveIo* io);
constexpr const char* kSevenZipAbiExport = "KelvarsSevenZipAbi";
constexpr const char* kSevenZipExtractExport = "KelvarsExtract7z";

// KelvarsExtract7z returns 0, a callback's code, or this one for an archive it cannot read.
constexpr std::uint32_t kSevenZipBadArchive = 13;  // ERROR_INVALID_DATA
}

// The 7-Zip kit: load the 7-Zip library from a path, make an extractor for
// the 7z format on it, and extract an archive file into a folder, creating
// the folder and its subfolders. Every failure raises BitException with a
// Windows error code:
//   126 (ERROR_MOD_NOT_FOUND)  the library is missing or not the one the installer carries
//   2, 3, 5, ...               the archive cannot be opened, or a file cannot be written (the file call's error)
//   13 (ERROR_INVALID_DATA)    the archive is damaged or not a 7z archive
//   161 (ERROR_BAD_PATHNAME)   an entry names a place outside the folder (absolute path,
//                              drive letter, "..") or no usable name; nothing is written for it
//   50 (ERROR_NOT_SUPPORTED)   an entry that is neither file nor folder (a link, a device)
// What was extracted before a failure stays.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/win/types.h"

namespace bit7z {

class BitException : public std::runtime_error {
 public:
  BitException(const std::string& message, std::uint32_t code);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

class Bit7zLibrary {
 public:
  // Loads the library file at a Windows path.
  explicit Bit7zLibrary(const std::u16string& path);
  ~Bit7zLibrary();
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

 private:
  friend class BitExtractor;
  win::HMODULE module_ = nullptr;
  win::FARPROC extract_ = nullptr;  // the library's KelvarsExtract7z
};

enum class BitFormat { kSevenZip };

class BitExtractor {
 public:
  BitExtractor(const Bit7zLibrary& library, BitFormat format);
  // Extracts every entry of `archive` below `folder` (both Windows paths).
  // Existing files of the same names are replaced.
  void Extract(const std::u16string& archive, const std::u16string& folder) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace bit7z

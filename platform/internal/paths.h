// Windows paths of the emulated machine <-> host paths. Drive letters map to
// folders of the machine; Z: is the host's own root (a remote drive, so drive
// probes skip it) and holds whatever lies outside the machine, such as the
// build folder the installer runs from.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace platform {

constexpr char kHostDrive = 'Z';

struct MappedPath {
  std::filesystem::path host;  // the host file or folder
  std::u16string full;         // normalised full Windows path, "C:\a\b"
  char drive = 0;              // upper-case drive letter
  bool long_form = false;      // given as "\\?\...": no length limit applies
  bool read_only = false;      // on a drive whose medium takes no writes (a CD-ROM drive)
};

// Without long-path support Windows refuses a full path of MAX_PATH
// characters or more in the file calls, and one of MAX_PATH - 12 or more
// (room for an 8.3 name) when it creates a folder.
constexpr std::size_t kFilePathLimit = 260;
constexpr std::size_t kNewFolderPathLimit = 248;
// True when the path, with `more` characters after it (a search mask), reaches
// `limit` and was not given in the long form.
bool PastPathLimit(const MappedPath& path, std::size_t limit, std::size_t more = 0);

// GetFullPathNameW's lexical normalisation: separators, ".", "..", trailing
// dots and blanks of names, drive-relative and rooted paths.
// Returns ERROR_SUCCESS or the Windows error of an unusable path.
win::DWORD FullWindowsPath(std::u16string_view path, std::u16string& full);
// Maps a Windows path to its host path. Existing names are found without
// regard to case, as the Windows file system does.
win::DWORD MapPath(std::u16string_view path, MappedPath& out);
// The Windows path of a host path.
std::u16string WindowsPathOf(const std::filesystem::path& host);

// A character that no Windows file name may hold (controls, <>:"|?*).
bool IsForbiddenNameChar(char16_t c);

std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(std::u16string full);

// "\\.\C:" -> 'C'; 0 when the path is not a volume device path.
char VolumeDeviceLetter(std::u16string_view path);
// "\\?\PhysicalDrive3" or "\\.\PhysicalDrive3" -> 3; -1 otherwise.
long PhysicalDriveNumber(std::u16string_view path);

}  // namespace platform

// Folder helpers on Windows paths.
#pragma once
#include <optional>
#include <string>

namespace utils {

// A shell special folder (CSIDL number); nothing when the shell has none.
std::optional<std::u16string> GetSpecialFolderPath(int csidl);
// True when the path exists (as anything) or was created with its parents.
bool CreateDirectoryTree(const std::u16string& path);
// Removes a file or a folder with everything in it. A link or junction is
// removed itself, never what it points to. False when anything stayed.
bool RemoveTree(const std::u16string& path);

}  // namespace utils

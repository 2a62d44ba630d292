/*
 * Folder helpers. CreateDirectoryTree recurses up to the first existing level and then creates
 * folders downward, and RemoveTree empties a folder depth-first before removing it.
 */
#include "common/utils/folders.h"

#include <vector>

#include "platform/win/environment.h"
#include "platform/win/error.h"
#include "platform/win/files.h"

namespace utils {

std::optional<std::u16string> GetSpecialFolderPath(int csidl) {
  win::WCHAR path[win::MAX_PATH] = {};
  // The buffer is MAX_PATH characters, the size this shell call writes into.
  if (win::FAILED(win::SHGetFolderPathW(nullptr, csidl, nullptr, win::SHGFP_TYPE_CURRENT, path))) return std::nullopt;
  return std::u16string(path);
}

bool CreateDirectoryTree(const std::u16string& path) {
  if (path.empty()) return false;
  if (win::GetFileAttributesW(path.c_str()) != win::INVALID_FILE_ATTRIBUTES) return true;
  // Create from the first missing level down.
  const std::size_t cut = path.find_last_of(u"\\/");
  // For C:\a\b, the parent C:\a is made first; the drive C: is never created, and cut > 0 keeps a
  // path that starts with a separator from recursing into an empty parent.
  if (cut != std::u16string::npos && cut > 0) {
    std::u16string parent = path.substr(0, cut);
    if (!(parent.size() == 2 && parent[1] == u':') && !CreateDirectoryTree(parent)) return false;
  }
  if (win::CreateDirectoryW(path.c_str(), nullptr)) return true;
  return win::GetLastError() == win::ERROR_ALREADY_EXISTS;  // made by someone else meanwhile
}

bool RemoveTree(const std::u16string& path) {
  const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES) return false;
  const bool is_folder = (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool is_link = (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (is_folder && !is_link) {
    // Names are gathered first and removed only after FindClose, so the search handle is not open
    // while its folder changes.
    std::vector<std::u16string> entries;
    win::WIN32_FIND_DATAW data;
    win::HANDLE find = win::FindFirstFileW((path + u"\\*").c_str(), &data);
    if (find != win::INVALID_HANDLE_VALUE) {
      do {
        const std::u16string name = data.cFileName;
        if (name != u"." && name != u"..") entries.push_back(path + u"\\" + name);
      } while (win::FindNextFileW(find, &data));
      win::FindClose(find);
    }
    bool all_removed = true;
    for (const auto& entry : entries) all_removed = RemoveTree(entry) && all_removed;  // try every entry
    if (!all_removed) return false;
  }
  // Removing a real folder can succeed only once every entry is gone, which the early return above
  // requires.
  if (is_folder) return win::RemoveDirectoryW(path.c_str()) != win::FALSE;  // for a link: the link only
  return win::DeleteFileW(path.c_str()) != win::FALSE;
}

}  // namespace utils

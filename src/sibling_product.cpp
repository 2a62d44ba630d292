/*
 * Finds the older product through its machine-wide uninstall key and removes it. Its processes are
 * ended first, then its own uninstaller runs and is waited for. The recorded path is then read
 * again and its folder deleted with its contents, only when the path passes
 * IsRemovableProductFolder and names a real folder.
 */
#include "src/sibling_product.h"

#include "common/utils/folders.h"
#include "common/utils/kill_processes.h"
#include "common/utils/process.h"
#include "common/utils/registry.h"
#include "platform/win/files.h"

namespace {

// The folder's state: 1 a folder, 0 nothing there, -1 something else or unknown.
int FolderState(const std::u16string& path) {
  // A failed lookup is split by error: a missing file or path is 0, and any other failure is -1.
  const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES) {
    const win::DWORD e = win::GetLastError();
    return e == win::ERROR_FILE_NOT_FOUND || e == win::ERROR_PATH_NOT_FOUND ? 0 : -1;
  }
  // A reparse point gives -1 even when it is a folder, so RemoveTree never runs through a link.
  return (attrs & win::FILE_ATTRIBUTE_DIRECTORY) && !(attrs & win::FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : -1;
}

}  // namespace

std::u16string GetPhoneManagerInstallPath() { return utils::ReadRegString(kSiblingUninstallKey, u"InstallPath", u""); }

bool IsRemovableProductFolder(const std::u16string& path) {
  // Only "X:\" with an ASCII letter counts; "\\srv\share", "D:rel" and relative paths are refused.
  const bool drive = path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                     path[1] == u':' && path[2] == u'\\';
  if (!drive) return false;
  bool below_root = false;
  std::size_t at = 3;
  // Parts between backslashes are walked; the <= lets the last part run. "D:\Apps\\PM\" gives
  // "Apps", "", "PM" and "" and passes, while "D:\" gives one empty part and fails.
  while (at <= path.size()) {
    std::size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string part = path.substr(at, end - at);
    if (part == u"." || part == u"..") return false;
    if (!part.empty()) below_root = true;
    at = end + 1;
  }
  // Forward slashes are refused anywhere, so "D:\a/../b" cannot slip a ".." past the backslash
  // split.
  return below_root && path.find(u'/') == std::u16string::npos;
}

void UninstallPhoneManager() {
  utils::KillProcessesByName(kSiblingExeName, u"");
  const std::u16string folder = GetPhoneManagerInstallPath();
  // Without a recorded folder there is no uninstaller to start: a bare name
  // would be looked up wherever the shell happens to look.
  if (!folder.empty()) {
    std::u16string uninstaller = folder;
    // The recorded folder may or may not end in a backslash, so one is added only when it is
    // missing.
    if (uninstaller.back() != u'\\') uninstaller += u'\\';
    uninstaller += u"uninstall.exe";
    utils::ShellExecuteOpen(uninstaller, u"", true, u"");
  }
  // The path is read again because the uninstaller may have removed its value; then nothing is
  // deleted.
  const std::u16string left = GetPhoneManagerInstallPath();
  if (!left.empty() && IsRemovableProductFolder(left) && FolderState(left) == 1) utils::RemoveTree(left);
}

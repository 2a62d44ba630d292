/*
 * Path helpers that take UTF-8 paths and convert them to UTF-16 for the Windows calls.
 * create_fixed_size_file builds the target's missing folders through parent_directory_of and
 * create_directories_for, then sizes the file with SetEndOfFile and, if that is refused, with a
 * FileStream that writes its last byte. check_target_path checks only the final name and expands
 * the rest with GetFullPathNameW.
 */
#include "downloader/file_utils.h"

#include <vector>

#include "common/utils/folders.h"
#include "common/utils/text.h"
#include "platform/win/error.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace segdl {

std::u16string utf8_to_wide(const std::string& text) { return utils::Utf8ToUtf16(text); }
std::string wide_to_utf8(const std::u16string& text) { return utils::Utf16ToUtf8(text); }

std::unique_ptr<FileStream> open_file_utf8(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  return FileStream::open(utf8_to_wide(path), mode);
}

std::int64_t file_size_of(const std::string& path) {
  auto f = open_file_utf8(path, "rb");
  return f ? f->size() : -1;
}

std::string parent_directory_of(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool create_directories_for(const std::string& directory) {
  if (directory.empty()) return true;
  std::u16string text = utf8_to_wide(directory);
  // A "\\?\" prefix is removed, and "\\?\UNC\srv\share" becomes "\\srv\share", before the
  // separators are normalised.
  if (text.rfind(u"\\\\?\\", 0) == 0) {
    text.erase(0, 4);
    if (text.rfind(u"UNC\\", 0) == 0) text = u"\\\\" + text.substr(4);
  }
  // One separator between names; a UNC path keeps its two leading ones.
  std::u16string prepared;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i] == u'/' ? u'\\' : text[i];
    // Index 1 after a leading separator is the second slash of a UNC start, which is kept; any
    // other repeated separator is dropped, so "C:/a//b" becomes "C:\a\b".
    const bool unc_start = i == 1 && c == u'\\' && !prepared.empty() && prepared[0] == u'\\';
    if (c == u'\\' && !prepared.empty() && prepared.back() == u'\\' && !unc_start) continue;
    prepared += c;
  }
  while (prepared.size() > 3 && prepared.back() == u'\\') prepared.pop_back();
  // The result of the tree creation is not used; success is judged by the attributes afterwards,
  // so a folder that already existed also gives true.
  utils::CreateDirectoryTree(prepared);
  const win::DWORD attrs = win::GetFileAttributesW(prepared.c_str());
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool create_fixed_size_file(const std::string& path, std::int64_t size) {
  const std::string parent = parent_directory_of(path);
  if (!parent.empty() && !create_directories_for(parent)) return false;
  const std::u16string wide = utf8_to_wide(path);
  {
    win::UniqueHandle h(win::CreateFileW(wide.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                         win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) {
      win::LARGE_INTEGER distance{};
      distance.QuadPart = size;
      // Moving the pointer to size and setting the end there both grows and cuts the file; an
      // existing file's bytes before that point stay.
      if (win::SetFilePointerEx(h.get(), distance, nullptr, win::FILE_BEGIN) && win::SetEndOfFile(h.get())) return true;
    }
  }
  // Saved now, since the fallback's calls can replace the last error.
  const win::DWORD error = win::GetLastError();
  auto f = open_file_utf8(path, "wb+");
  bool ok = false;
  if (f) {
    if (size == 0) {
      ok = true;
    } else if (size > 0 && f->seek(size - 1)) {
      const char zero = 0;
      ok = f->write(&zero, 1) == 1 && f->size() == size;
    }
  }
  f.reset();
  // The stream is closed first, so the restored code is what the caller sees.
  if (!ok) win::SetLastError(error);  // the reason of the first refusal
  return ok;
}

bool check_target_path(const std::string& path, std::string& normalized) {
  std::string copy = path;
  for (auto& c : copy)
    if (c == '/') c = '\\';
  const std::size_t cut = copy.rfind('\\');
  const std::string name = cut == std::string::npos ? copy : copy.substr(cut + 1);
  // Only the text after the last separator is checked, so the colon of "C:\dir\a.bin" passes; a
  // path ending in a separator has an empty name and is refused.
  if (name.empty() || name.find_first_of("<>:\"/\\|?*") != std::string::npos) return false;
  const std::u16string wide = utf8_to_wide(copy);
  // A zero-length buffer makes the call return the length needed, terminator included.
  const win::DWORD needed = win::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::vector<win::WCHAR> buffer(needed + 1, 0);
  const win::DWORD got = win::GetFullPathNameW(wide.c_str(), needed + 1, buffer.data(), nullptr);
  // A result above needed means the buffer was too small for the second answer.
  if (got == 0 || got > needed) return false;
  normalized = wide_to_utf8(std::u16string(buffer.data(), got));
  return true;
}

bool is_writable_regular_file(const std::string& path) {
  if (path.empty()) return false;
  const win::DWORD attrs = win::GetFileAttributesW(utf8_to_wide(path).c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES) return false;
  return (attrs & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_READONLY)) == 0;
}

bool remove_file(const std::string& path) {
  return !path.empty() && win::DeleteFileW(utf8_to_wide(path).c_str()) != win::FALSE;
}

}  // namespace segdl

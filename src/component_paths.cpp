/*
 * Maps a service component name to a single path part and joins it under the temp folder or the
 * data folder. The conversion uses MB_ERR_INVALID_CHARS, so bytes the code page cannot read give
 * nothing rather than replacement characters.
 */
#include "src/component_paths.h"

#include "platform/win/strings.h"

std::optional<std::u16string> ComponentPathName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const int size = static_cast<int>(name.size());
  // The first call only measures the needed length; the second converts into a buffer of exactly
  // that size.
  const int n = win::MultiByteToWideChar(win::CP_ACP, win::MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (win::MultiByteToWideChar(win::CP_ACP, win::MB_ERR_INVALID_CHARS, name.data(), size, out.data(), n) != n)
    return std::nullopt;
  // One plain name only, never a way out of the folder it is joined to.
  if (out == u"." || out == u".." || out.find_first_of(u"\\/:") != std::u16string::npos) return std::nullopt;
  return out;
}

std::optional<std::u16string> ComponentArchivePath(const std::u16string& temp_dir, const std::string& name) {
  const auto part = ComponentPathName(name);
  if (!part) return std::nullopt;
  return temp_dir + u"\\" + *part + u".7z";
}

std::optional<std::u16string> ComponentFolder(const std::u16string& data_dir, const std::string& name) {
  const auto part = ComponentPathName(name);
  if (!part) return std::nullopt;
  return data_dir + u"\\Component\\" + *part;
}

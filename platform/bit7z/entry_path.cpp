/*
 * Turns an archive entry's stored UTF-8 name into a path relative to the extraction folder, or
 * rejects it. Separators become "\", empty and "." parts are skipped, and each remaining part is
 * checked for forbidden characters and trimmed of trailing dots and blanks before the parts are
 * joined again.
 */
#include "platform/bit7z/entry_path.h"

#include <vector>

#include "platform/internal/paths.h"
#include "platform/internal/utf.h"

namespace bit7z {

std::optional<std::u16string> RelativeEntryPath(std::string_view utf8_name) {
  std::u16string name = platform::Utf8To16(utf8_name);
  for (auto& c : name)
    if (c == u'/') c = u'\\';
  if (name.empty() || name[0] == u'\\') return std::nullopt;  // rooted, or a share
  std::vector<std::u16string> parts;
  std::size_t i = 0;
  // The "<=" lets the text after the last separator be read as a part: for "a\b", j is npos on the
  // second pass and becomes size, giving "b".
  while (i <= name.size()) {
    std::size_t j = name.find(u'\\', i);
    if (j == std::u16string::npos) j = name.size();
    std::u16string part = name.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == u".") continue;
    for (char16_t c : part)
      if (platform::IsForbiddenNameChar(c)) return std::nullopt;
    // Windows drops trailing dots and blanks: what is left must still be a name.
    std::size_t keep = part.size();
    while (keep > 0 && (part[keep - 1] == u'.' || part[keep - 1] == u' ')) --keep;
    // A part made only of dots and blanks, such as ".." or ". ", trims to nothing, and the whole
    // name is rejected.
    if (keep == 0) return std::nullopt;
    part.resize(keep);
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  std::u16string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += u'\\';
    out += p;
  }
  return out;
}

}  // namespace bit7z

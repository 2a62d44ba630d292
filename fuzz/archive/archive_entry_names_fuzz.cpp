// Entry names as an archive may carry them: an accepted name must stay below
// the folder it is extracted into.
#include <cstdint>
#include <string_view>

#include "platform/bit7z/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto relative = bit7z::RelativeEntryPath(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!relative) return 0;
  const std::u16string& p = *relative;
  if (p.empty() || p.front() == u'\\' || p.back() == u'\\' || p.find(u':') != std::u16string::npos ||
      p.find(u'/') != std::u16string::npos || p.find(u"\\\\") != std::u16string::npos)
    __builtin_trap();
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find(u'\\', i);
    if (j == std::u16string::npos) j = p.size();
    const std::u16string part = p.substr(i, j - i);
    // No part Windows would read as "." or "..", nor one it would cut.
    if (part.find_first_not_of(u". ") == std::u16string::npos || part.back() == u'.' || part.back() == u' ')
      __builtin_trap();
    for (char16_t c : part)
      if (c < 32) __builtin_trap();
    i = j + 1;
  }
  return 0;
}

// UTF-8 <-> UTF-16 the way the Windows conversions behave with flags 0:
// explicit lengths keep NULs, malformed input becomes U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace platform {
std::u16string Utf8To16(std::string_view s);
std::string Utf16To8(std::u16string_view s);
// ASCII-only case folding for names the emulated machine compares without case.
char16_t FoldChar(char16_t c);
std::u16string Fold(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
}  // namespace platform

// Text helpers: UTF-8 inside the program, UTF-16 at Windows calls.
#pragma once
#include <string>
#include <string_view>

namespace utils {

// Embedded NULs are carried through; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Replaces every occurrence, left to right; replacements are not searched again.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);
// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string UrlEncode(std::string_view text);
// Percent-encodes only what would end, split or change a query value: "%",
// "&", "#", "+" and ASCII control characters. Blanks, quotes and non-ASCII
// text stay as they are.
std::string UrlEncodeQueryBreakers(std::string_view text);

}  // namespace utils

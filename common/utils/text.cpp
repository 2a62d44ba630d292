/*
 * Converts between UTF-8 and UTF-16 using the Windows code-page calls, each in two passes: one to
 * size the output and one to fill it. It replaces substrings in text. It percent-encodes bytes
 * through one template, PercentEncode, driven by a keep predicate: UrlEncode keeps only unreserved
 * ASCII, and UrlEncodeQueryBreakers escapes only what would break a query value.
 */
#include "common/utils/text.h"

#include "platform/win/strings.h"

namespace utils {

std::u16string Utf8ToUtf16(std::string_view text) {
  if (text.empty()) return {};
  // With no output buffer, the call returns how many UTF-16 units are needed. The second call
  // below fills exactly that many.
  const int n = win::MultiByteToWideChar(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed conversion yields an empty string.
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  win::MultiByteToWideChar(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  const int n = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                           nullptr);
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return std::string(text);  // nothing to look for
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(search, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(replacement);
    // The search resumes after the match, so overlapping matches are not found. For example,
    // ReplaceAll("aaa", "aa", "b") gives "ba".
    pos = hit + search.size();
  }
  out.append(text, pos);
  return out;
}

namespace {

template <typename KeepFn>
std::string PercentEncode(std::string_view text, KeepFn keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble is written before the low one, so "/" (0x2F) becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  // Everything outside these characters is escaped, including a space, which becomes "%20".
  return PercentEncode(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

std::string UrlEncodeQueryBreakers(std::string_view text) {
  return PercentEncode(text, [](unsigned char c) {
    // Bytes of 0x80 and above are kept, so UTF-8 text passes through as raw bytes. For example, "a
    // b&c" becomes "a b%26c".
    return c >= 0x20 && c != 0x7F && c != '%' && c != '&' && c != '#' && c != '+';
  });
}

}  // namespace utils

/*
 * Pulls the charset and the Content-Length value out of raw response headers with linear scans.
 * FirstRunAfter takes, for the first occurrence of a prefix that is followed by any allowed
 * characters, the run of those characters, and DecimalValue converts the digits with an overflow
 * check.
 */
#include "common/http/header_scan.h"

#include <limits>

namespace {

bool IsCharsetChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::optional<std::uint64_t> DecimalValue(std::u16string_view digits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char16_t c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - u'0');
    // Stops before value * 10 + digit can pass 2^64 − 1: for "18446744073709551616", value
    // 1844674407370955161 exceeds (max − 6) / 10 = 1844674407370955160, so the result is nullopt.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::u16string_view> FirstRunAfter(std::u16string_view text, std::u16string_view prefix,
                                                 bool (*allowed)(char16_t)) {
  if (prefix.empty()) return std::nullopt;
  // An occurrence followed by no allowed character is skipped, so "charset=;charset=utf-8" yields
  // "utf-8".
  for (std::size_t at = text.find(prefix); at != std::u16string_view::npos; at = text.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    std::size_t end = start;
    while (end < text.size() && allowed(text[end])) ++end;
    if (end > start) return text.substr(start, end - start);
  }
  return std::nullopt;
}

ScannedHeaders ScanResponseHeaders(std::u16string_view raw_headers) {
  ScannedHeaders out;
  if (auto charset = FirstRunAfter(raw_headers, u"charset=", IsCharsetChar)) out.charset = std::u16string(*charset);
  if (auto digits = FirstRunAfter(raw_headers, u"Content-Length: ", IsDigit)) out.content_length = DecimalValue(*digits);
  return out;
}

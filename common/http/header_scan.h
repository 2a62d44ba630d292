// What the WinHTTP client takes from a response's raw headers: the charset
// and the Content-Length value. The headers come from the server, so they
// are scanned in one pass without backtracking or recursion: time and stack
// stay bounded whatever their length.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ScannedHeaders {
  std::optional<std::u16string> charset;       // the text after the first "charset=" that has one
  std::optional<std::uint64_t> content_length;  // absent also when the first value does not fit
};

ScannedHeaders ScanResponseHeaders(std::u16string_view raw_headers);

// The first non-empty run of `allowed` characters that directly follows an
// occurrence of `prefix` in `text` (case-sensitive); nullopt when there is none.
std::optional<std::u16string_view> FirstRunAfter(std::u16string_view text, std::u16string_view prefix,
                                                 bool (*allowed)(char16_t));

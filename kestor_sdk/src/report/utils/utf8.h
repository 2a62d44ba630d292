// The SDK's UTF-8 rules: which byte sequences count as valid, and a text type
// that only ever holds valid UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

// Byte by byte from the start; a sequence cut off by the end is invalid.
// C0 and C1 leads are accepted; E0, ED, F0 and F4 restrict their second byte.
bool IsValidUtf8(std::string_view text);

// Characters counted by their lead bytes (4 for F0-F7, 3 for E0-EF, 2 for
// C0-DF, else 1).
std::size_t Utf8CharCount(std::string_view text);

}  // namespace utils

// A text that only ever holds valid UTF-8, with the count of its characters.
class Utf8String {
 public:
  Utf8String() = default;
  explicit Utf8String(std::string_view text) { Assign(text); }
  // Invalid text keeps the previous content and raises std::invalid_argument
  // ("Invalid UTF-8 string\n").
  void Assign(std::string_view text);
  const std::string& str() const { return text_; }
  std::size_t length() const { return length_; }

 private:
  std::string text_;
  std::size_t length_ = 0;
};

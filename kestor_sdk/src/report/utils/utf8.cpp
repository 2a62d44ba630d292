/*
 * Checks UTF-8 lead by lead against fixed byte ranges, counts characters by lead bytes alone, and
 * lets Utf8String take only text that passes the check, counting its characters once on
 * assignment.
 */
#include "kestor_sdk/src/report/utils/utf8.h"

#include <stdexcept>

namespace utils {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < n) {
    const unsigned char lead = byte(i);
    std::size_t follow = 0;
    // Continuation bytes default to 80-BF; E0 narrows the second byte to A0-BF, ED to 80-9F, F0 to
    // 90-BF and F4 to 80-8F, which by the UTF-8 standard rejects overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead <= 0x7F) {
      follow = 0;
    } else if (InRange(lead, 0xC0, 0xDF)) {
      follow = 1;
    } else if (lead == 0xE0) {
      follow = 2;
      second_low = 0xA0;
    } else if (lead == 0xED) {
      follow = 2;
      second_high = 0x9F;
    } else if (InRange(lead, 0xE1, 0xEF)) {
      follow = 2;
    } else if (lead == 0xF0) {
      follow = 3;
      second_low = 0x90;
    } else if (InRange(lead, 0xF1, 0xF3)) {
      follow = 3;
    } else if (lead == 0xF4) {
      follow = 3;
      second_high = 0x8F;
    } else {
      return false;  // 80-BF, F5-FF
    }
    // n - i - 1 is the count of bytes after the lead and cannot wrap since i < n. Example: a final
    // E2 82 leaves 1 byte for 2 followers, so it fails.
    if (n - i - 1 < follow) return false;
    for (std::size_t k = 1; k <= follow; ++k) {
      const unsigned char c = byte(i + k);
      if (k == 1 ? !InRange(c, second_low, second_high) : !InRange(c, 0x80, 0xBF)) return false;
    }
    i += follow + 1;
  }
  return true;
}

std::size_t Utf8CharCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Example: "a€" is 61 E2 82 AC; 61 steps 1 and E2 steps 3, giving 2 characters. A step past
    // the end simply stops the loop.
    i += lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
  }
  return count;
}

}  // namespace utils

void Utf8String::Assign(std::string_view text) {
  // Thrown before assigning, so an invalid text leaves the previous content and length unchanged.
  if (!utils::IsValidUtf8(text)) throw std::invalid_argument("Invalid UTF-8 string\n");
  text_.assign(text);
  length_ = utils::Utf8CharCount(text_);
}

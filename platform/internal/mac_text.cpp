/*
 * Reads six bytes from hex digit pairs, with ':' or '-' allowed only between whole pairs.
 */
#include "platform/internal/mac_text.h"

namespace platform {

bool ParseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  std::size_t digits = 0;
  int value = 0;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ':' || c == '-') {
      if (digits % 2 != 0) return false;
      continue;
    } else {
      return false;
    }
    if (digits >= 12) return false;
    value = value * 16 + v;
    if (++digits % 2 == 0) {
      // Each second digit completes a byte: "0a" gives 0*16+10 = 10, stored in mac[0].
      mac[digits / 2 - 1] = static_cast<std::uint8_t>(value);
      value = 0;
    }
  }
  return digits == 12;
}

}  // namespace platform

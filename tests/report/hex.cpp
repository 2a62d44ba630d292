/*
 * Converts between byte strings and the tests' hex notation. Hex reads two-digit pairs, skips
 * whitespace and copies quoted runs as text; it throws std::invalid_argument on an unclosed quote
 * or a lone final digit. ToHex writes each byte as two uppercase digits, separated by single
 * spaces.
 */
#include "tests/report/hex.h"

#include <cctype>
#include <stdexcept>

namespace report_test {

std::string Hex(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'') {
      const std::size_t end = pattern.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote");
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      if (i + 1 >= pattern.size()) throw std::invalid_argument("odd hex digit");
      out += static_cast<char>(std::stoi(std::string(pattern.substr(i, 2)), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace report_test

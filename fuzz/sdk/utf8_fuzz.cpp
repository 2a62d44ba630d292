// The SDK's UTF-8 check on arbitrary bytes: it never reads past the text, and
// a text it accepts is taken by Utf8String with the same character count.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "kestor_sdk/src/report/utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = utils::IsValidUtf8(text);
  const std::size_t count = utils::Utf8CharCount(text);
  if (count > size) __builtin_trap();
  try {
    const Utf8String s(text);
    if (!valid || s.length() != count) __builtin_trap();
  } catch (const std::invalid_argument&) {
    if (valid) __builtin_trap();
  }
  return 0;
}

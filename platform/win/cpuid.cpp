#include "platform/win/cpuid.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/internal/description.h"

namespace win {

void CpuIdEx(int registers[4], int leaf, int subleaf) {
  std::memset(registers, 0, 4 * sizeof(int));
  const auto l = static_cast<unsigned>(leaf);
  if (l >= 0x80000002u && l <= 0x80000004u) {
    const platform::DescribedFigure brand = platform::Described("cpu", "brand");
    if (brand.present) {
      // 48 bytes over the three leaves, NUL-filled; a longer text is cut as a processor would.
      char text[48] = {};
      if (brand.value->is_string()) {
        const std::string& s = brand.value->get_ref<const std::string&>();
        std::memcpy(text, s.data(), std::min<std::size_t>(s.size(), sizeof text));
      }
      std::memcpy(registers, text + 16 * (l - 0x80000002u), 16);
      return;
    }
  }
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(l, static_cast<unsigned>(subleaf), a, b, c, d);
  const unsigned out[4] = {a, b, c, d};
  std::memcpy(registers, out, sizeof out);
#else
  (void)subleaf;  // no such instruction here: every leaf reads as zeros
#endif
}

}  // namespace win

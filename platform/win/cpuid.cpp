#include "platform/win/cpuid.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/internal/description.h"

namespace win {
namespace {

// The virtualisation leaves as "processor" in machine.json sets them:
// "vendor_id" (leaf 0, 12 characters), "vmx" (leaf 1, ECX bit 5), "svm"
// (leaf 0x80000001, ECX bit 2). Unset figures keep the host's bits.
void ApplyProcessorSection(unsigned leaf, unsigned out[4]) {
  if (leaf == 0) {
    const platform::DescribedFigure id = platform::Described("processor", "vendor_id");
    if (!id.present || !id.value->is_string()) return;
    char text[12] = {};
    const std::string& s = id.value->get_ref<const std::string&>();
    std::memcpy(text, s.data(), std::min<std::size_t>(s.size(), sizeof text));
    std::memcpy(&out[1], text, 4);      // EBX
    std::memcpy(&out[3], text + 4, 4);  // EDX
    std::memcpy(&out[2], text + 8, 4);  // ECX
    out[0] = std::max(out[0], 1u);      // leaf 1 exists
    return;
  }
  const char* key = leaf == 1 ? "vmx" : leaf == 0x80000001u ? "svm" : nullptr;
  if (key == nullptr) return;
  const platform::DescribedFigure bit = platform::Described("processor", key);
  if (!bit.present || !bit.value->is_boolean()) return;
  const unsigned mask = leaf == 1 ? 1u << 5 : 1u << 2;
  out[2] = bit.value->get<bool>() ? (out[2] | mask) : (out[2] & ~mask);
}

}  // namespace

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
  unsigned out[4] = {};
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(l, static_cast<unsigned>(subleaf), out[0], out[1], out[2], out[3]);
#else
  (void)subleaf;  // no such instruction here: every leaf reads as zeros
#endif
  ApplyProcessorSection(l, out);
  std::memcpy(registers, out, sizeof out);
}

}  // namespace win

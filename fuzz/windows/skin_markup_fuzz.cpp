// The layout markup of the UI kit: any bytes either parse into a tree or fail
// with a reason, never crash or run away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dui/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dui::MarkupNode root;
  std::string error;
  const bool ok = dui::ParseMarkup(std::string_view(reinterpret_cast<const char*>(data), size), root, error);
  if (ok == error.empty()) return 0;
  __builtin_trap();  // a result and its reason disagree
}

// A window's state file as another process reads it back (FindWindowW): any
// bytes describe an open window or none, and nothing throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dui/published_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto window = dui::detail::ParsePublishedWindow(text);
  if (window && (window->pid <= 0 || window->class_name.size() > size || window->title.size() > size)) std::abort();
  return 0;
}

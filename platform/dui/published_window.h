// What a window publishes of itself in its state file
// (<machine>/ui/<pid>-<class>.json), as other processes read it back:
// FindWindowW and ShowWindow.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dui::detail {

struct PublishedWindow {
  std::int32_t pid = 0;
  std::uint64_t hwnd = 0;
  std::string class_name;
  std::string title;
  bool visible = false;
};

// The open window a state file's text describes. Any process of the machine
// may have written it: text that is not as expected, down to the type of a
// field, describes no window.
std::optional<PublishedWindow> ParsePublishedWindow(std::string_view text);

}  // namespace dui::detail

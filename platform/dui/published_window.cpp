/*
 * Turns the text of one window's state file into a PublishedWindow. The text counts only if it is
 * an open window whose fields have the expected types; anything else, including unreadable JSON,
 * gives std::nullopt.
 */
#include "platform/dui/published_window.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace dui::detail {

std::optional<PublishedWindow> ParsePublishedWindow(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // Returns a pointer to the member, or nullptr when the key is absent, so a missing key is told
  // apart from a JSON null without throwing.
  const auto field = [&j](const char* key) -> const nlohmann::json* {
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const nlohmann::json* state = field("state");
  const nlohmann::json* pid = field("pid");
  const nlohmann::json* hwnd = field("hwnd");
  const nlohmann::json* class_name = field("class");
  const nlohmann::json* title = field("title");
  const nlohmann::json* visible = field("visible");
  if (state == nullptr || !state->is_string() || *state != "open") return std::nullopt;
  // The pid must be unsigned, nonzero and within int32. For example, 2147483648 is refused, so the
  // cast below never wraps.
  if (pid == nullptr || !pid->is_number_unsigned() || pid->get<std::uint64_t>() == 0 ||
      pid->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  if (hwnd == nullptr || !hwnd->is_number_unsigned()) return std::nullopt;
  if (class_name == nullptr || !class_name->is_string() || title == nullptr || !title->is_string()) return std::nullopt;
  // "visible" may be left out, and then counts as false; present with any other type, it refuses
  // the whole text.
  if (visible != nullptr && !visible->is_boolean()) return std::nullopt;
  return PublishedWindow{static_cast<std::int32_t>(pid->get<std::uint64_t>()), hwnd->get<std::uint64_t>(),
                         class_name->get<std::string>(), title->get<std::string>(),
                         visible != nullptr && visible->get<bool>()};
}

}  // namespace dui::detail

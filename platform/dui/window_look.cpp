#include "platform/dui/window_look.h"

#include <algorithm>

#include "platform/dui/rect.h"

namespace dui::detail {
namespace {

bool IsTrue(const std::string& v) { return v == "true"; }

// "w,h" with optional blanks.
bool ParsePair(std::string_view text, int& a, int& b) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  return ParseInt(text.substr(0, comma), a) && ParseInt(text.substr(comma + 1), b);
}

FontSpec ReadFont(const MarkupNode& node) {
  FontSpec f;
  for (const auto& [name, value] : node.attributes) {
    int n = 0;
    if (name == "id") {
      if (ParseInt(value, n)) f.id = n;
    } else if (name == "name") {
      f.face = value;
    } else if (name == "size") {
      if (ParseInt(value, n)) f.size = std::clamp(n, 1, 512);
    } else if (name == "bold") {
      f.bold = IsTrue(value);
    } else if (name == "italic") {
      f.italic = IsTrue(value);
    } else if (name == "underline") {
      f.underline = IsTrue(value);
    } else if (name == "default") {
      f.is_default = IsTrue(value);
    }
  }
  return f;
}

// The Font elements among the window's children, by id; a later one with an
// id replaces the earlier one. The default font is the first with
// default="true" in the order of each id's last Font element.
void ReadFonts(const MarkupNode& window, WindowLook& look) {
  // Backwards: the first Font met with an id is its last, the one kept, and
  // the default met last is the first.
  for (auto it = window.children.rbegin(); it != window.children.rend(); ++it) {
    if (it->tag != "Font") continue;
    FontSpec f = ReadFont(*it);
    if (look.fonts.contains(f.id)) continue;
    if (f.is_default) look.default_font = f.id;
    look.fonts.emplace(f.id, std::move(f));
  }
}

}  // namespace

void ReadWindowLook(const MarkupNode& window, WindowLook& look) {
  look.attributes = window.attributes;
  for (const auto& [name, value] : window.attributes) {
    win::RECT r;
    win::DWORD c;
    int a = 0, b = 0;
    if (name == "caption") {
      if (ParseRect(value, r)) look.caption = ClampRect(r);
    } else if (name == "maxinfo") {
      if (ParsePair(value, a, b)) {
        look.max_width = std::max(a, 0);
        look.max_height = std::max(b, 0);
      }
    } else if (name == "bktrans") {
      look.transparent = IsTrue(value);
    } else if (name == "showshadow") {
      look.shadow = IsTrue(value);
    } else if (name == "shadowsize") {
      if (ParseInt(value, a)) look.shadow_size = std::clamp(a, 0, 64);
    } else if (name == "shadowposition") {
      if (ParsePair(value, a, b)) {
        look.shadow_dx = std::clamp(a, -64, 64);
        look.shadow_dy = std::clamp(b, -64, 64);
      }
    } else if (name == "shadowcolor") {
      if (ParseColor(value, c)) look.shadow_color = c;
    }
  }
  ReadFonts(window, look);
}

}  // namespace dui::detail

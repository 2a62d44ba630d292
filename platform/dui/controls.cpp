/*
 * Builds the kit's controls from layout text and keeps their state. ApplyAttribute records each
 * layout attribute, then passes it to the virtual SetAttribute. Each override handles its own
 * names and hands the rest to its base class, down to CControlUI. Setters store only real changes.
 * A change in looks calls Changed (redraw the control's rectangle), and a change in placement
 * calls Relayout (lay the window out again). Both do nothing until Attach has given the control a
 * window. Describe is chained the same way, each class adding its keys to the JSON its base class
 * wrote.
 */
#include "platform/dui/controls.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/dui/rect.h"
#include "platform/dui/window_core.h"
#include "platform/internal/utf.h"
#include "platform/internal/time_scale.h"

namespace dui {
namespace {

using detail::ClampRect;
using detail::kMaxCoordinate;

// Strips only spaces and tabs at either end. Other whitespace such as newlines stays, so "1\n"
// fails ParseInt.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::u16string Utf16(std::string_view v) { return platform::Utf8To16(std::string(v)); }

// Always ten characters, "0x" plus eight upper-case hex digits (0xff4d4d4d gives "0xFF4D4D4D"), so
// 16 bytes leave room for the terminator.
std::string ColorText(win::DWORD c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(c));
  return buf;
}

// Published in left, top, right, bottom order, the same order ParseRect reads.
nlohmann::json RectJson(const win::RECT& r) { return nlohmann::json::array({r.left, r.top, r.right, r.bottom}); }

std::string Utf8(const std::u16string& s) { return platform::Utf16To8(s); }

}  // namespace

// The whole trimmed text must be one decimal int. Trailing text ("12px"), a leading '+', or a
// value past int's range makes from_chars stop early or report an error, and the result is false.
bool ParseInt(std::string_view s, int& out) {
  s = Trim(s);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Only exact lower-case "true" after trimming is true. "True", "1" or "yes" count as false.
bool CControlUI::IsTrue(std::string_view v) { return Trim(v) == "true"; }

// Strips at most one prefix ('#' or "0x"), then reads up to eight hex digits. With six digits or
// fewer, alpha is forced to FF: "#A9A9A9" gives 0xFFA9A9A9, and "FFF" gives 0xFF000FFF. Seven or
// eight digits keep their own top byte, so "80FF0000" stays half transparent.
bool ParseColor(std::string_view text, win::DWORD& color) {
  text = Trim(text);
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // A limit of eight digits keeps the value within 32 bits, so from_chars cannot overflow here.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (text.size() <= 6) v |= 0xFF000000u;  // no alpha given: opaque
  color = v;
  return true;
}

// Exactly four comma-separated ints. `rect` is written only on success, so a bad value leaves the
// old one.
bool ParseRect(std::string_view text, win::RECT& rect) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = text.find(',');
    // The first three fields need a comma after them, and the fourth must have none. "1,2,3" fails
    // at the third field, and "1,2,3,4,5" fails at the fourth.
    if ((comma == std::string_view::npos) != (i == 3)) return false;
    if (!ParseInt(text.substr(0, comma), v[i])) return false;
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  rect = {v[0], v[1], v[2], v[3]};
  return true;
}

CControlUI::~CControlUI() = default;

// Only records the links. The parent's child list is filled separately through CContainerUI::Add.
void CControlUI::Attach(detail::WindowCore* window, CControlUI* parent) {
  window_ = window;
  parent_ = parent;
}

void CControlUI::Changed() {
  if (window_ != nullptr) window_->Invalidate(rect_);
}

void CControlUI::Relayout() {
  if (window_ != nullptr) window_->RequestLayout();
}

// Searches from the back, so with a repeated name the last value wins, the same one SetAttribute
// applied last. The pointer refers into attributes_ and becomes invalid once a later
// ApplyAttribute grows the vector.
const std::string* CControlUI::FindAttribute(std::string_view name) const {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

// Recorded before it is applied, so unknown names and values that fail to parse are kept too. The
// virtual call reaches the most derived class's handling.
void CControlUI::ApplyAttribute(std::string_view name, std::string_view value) {
  attributes_.emplace_back(name, value);
  SetAttribute(name, value);
}

// An explicit mouse attribute overrides the default. Otherwise only Buttons (Options included,
// being Buttons) and Edits take the mouse.
bool CControlUI::TakesMouse() const {
  if (mouse_) return *mouse_;
  return dynamic_cast<const CButtonUI*>(this) != nullptr || dynamic_cast<const CEditUI*>(this) != nullptr;
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Visibility changes the room controls take, so it triggers a relayout rather than just a
  // redraw.
  Relayout();
}

// Walks up through parent_. Any hidden ancestor makes the control not shown, even when its own
// visible_ is true.
bool CControlUI::IsShown() const {
  for (const CControlUI* c = this; c != nullptr; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

void CControlUI::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Changed();
}

void CControlUI::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Changed();
}

void CControlUI::SetText(std::u16string_view text) {
  if (text_ == text) return;
  text_ = text;
  Changed();
}

void CControlUI::SetBkImage(std::u16string_view image) {
  if (bk_image_ == image) return;
  bk_image_ = image;
  Changed();
}

void CControlUI::SetPadding(win::RECT padding) {
  // Clamped before the comparison, so a value that clamps to the stored one causes no relayout.
  padding = ClampRect(padding);
  if (padding_.left == padding.left && padding_.top == padding.top && padding_.right == padding.right &&
      padding_.bottom == padding.bottom)
    return;
  padding_ = padding;
  Relayout();
}

void CControlUI::SetFixedWidth(int width) {
  // Negative widths become 0, which means "share the remaining room".
  width = std::clamp(width, 0, kMaxCoordinate);
  if (width_ == width) return;
  width_ = width;
  Relayout();
}

void CControlUI::SetFixedHeight(int height) {
  height = std::clamp(height, 0, kMaxCoordinate);
  if (height_ == height) return;
  height_ = height;
  Relayout();
}

void CControlUI::SetBkColor(win::DWORD color) {
  if (bk_color_ == color) return;
  bk_color_ = color;
  Changed();
}

bool CControlUI::SetTimer(win::UINT id, win::UINT period_ms) {
  // Fails without a window, or once the window is destroyed. In that case nothing is added to the
  // timer list.
  if (window_ == nullptr || window_->destroyed) return false;
  // Removing the old entry first means setting an existing id restarts it instead of adding a
  // second timer.
  KillTimer(id);
  detail::Timer t;
  t.control = this;
  t.id = id;
  t.period_ms = period_ms;
  // The raw period_ms is kept alongside, but the due time is computed from the scaled interval.
  // The first tick comes one full interval after now.
  t.interval = platform::ScaledPeriod(std::chrono::milliseconds(period_ms));
  t.due = std::chrono::steady_clock::now() + t.interval;
  window_->timers.push_back(t);
  Changed();
  return true;
}

void CControlUI::KillTimer(win::UINT id) {
  if (window_ == nullptr) return;
  auto& timers = window_->timers;
  // Removes every entry matching this control and id, calling Changed once for each entry removed.
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->control == this && it->id == id) {
      it = timers.erase(it);
      Changed();
    } else {
      ++it;
    }
  }
}

// A value that fails to parse leaves the current setting unchanged. "float" and "pos" still ask
// for a relayout. Border colour and size are stored directly, with no Changed call, and the border
// size is kept within 0..64.
void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  win::RECT r;
  win::DWORD c;
  int n = 0;
  if (name == "name") {
    name_ = Utf16(value);
  } else if (name == "visible") {
    SetVisible(IsTrue(value));
  } else if (name == "enabled") {
    SetEnabled(IsTrue(value));
  } else if (name == "text") {
    SetText(Utf16(value));
  } else if (name == "bkimage") {
    SetBkImage(Utf16(value));
  } else if (name == "bkcolor") {
    if (ParseColor(value, c)) SetBkColor(c);
  } else if (name == "bordercolor") {
    if (ParseColor(value, c)) border_color_ = c;
  } else if (name == "bordersize") {
    if (ParseInt(value, n)) border_size_ = std::clamp(n, 0, 64);
  } else if (name == "padding") {
    if (ParseRect(value, r)) SetPadding(r);
  } else if (name == "width") {
    if (ParseInt(value, n)) SetFixedWidth(n);
  } else if (name == "height") {
    if (ParseInt(value, n)) SetFixedHeight(n);
  } else if (name == "float") {
    float_ = IsTrue(value);
    Relayout();
  } else if (name == "pos") {
    if (ParseRect(value, r)) pos_ = ClampRect(r);
    Relayout();
  } else if (name == "mouse") {
    // Sets the optional, so even "false" overrides TakesMouse's class-based default.
    mouse_ = IsTrue(value);
  }
  // Anything else stays in the attribute list and changes nothing.
}

void CControlUI::Describe(nlohmann::json& out) const {
  out["class"] = std::string(GetClass());
  out["visible"] = visible_;
  // "visible" is the control's own flag, while "shown" also accounts for its ancestors.
  out["shown"] = IsShown();
  out["enabled"] = enabled_;
  out["text"] = Utf8(text_);
  out["bkimage"] = Utf8(bk_image_);
  out["padding"] = RectJson(padding_);
  out["width"] = width_;
  out["height"] = height_;
  // "pos" is published only for floating controls, the only ones that use it.
  if (float_) out["pos"] = RectJson(pos_);
  out["rect"] = RectJson(rect_);
  // Under the mouse of a display, or pressed by it.
  out["hot"] = hot_;
  out["pushed"] = pushed_;
}

CControlUI* CContainerUI::GetItemAt(int i) const {
  // Out-of-range indices, negative ones included, give nullptr instead of failing.
  return i >= 0 && i < GetCount() ? children_[static_cast<std::size_t>(i)].get() : nullptr;
}

void CContainerUI::SetAttribute(std::string_view name, std::string_view value) {
  win::RECT r;
  int n = 0;
  // Only inset and childpadding are handled here. All other names go to CControlUI.
  if (name == "inset") {
    if (ParseRect(value, r)) inset_ = ClampRect(r);
    Relayout();
  } else if (name == "childpadding") {
    if (ParseInt(value, n)) child_padding_ = std::clamp(n, 0, kMaxCoordinate);
    Relayout();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::SetTextColor(win::DWORD color) {
  text_color_ = color;
  Changed();
}

void CLabelUI::SetTextPadding(win::RECT padding) {
  text_padding_ = ClampRect(padding);
  Changed();
}

void CLabelUI::SetAttribute(std::string_view name, std::string_view value) {
  win::DWORD c;
  win::RECT r;
  int n = 0;
  // The trimmed copy is used only for the align words. The other attributes do their own trimming
  // through the parse helpers.
  const std::string_view v = Trim(value);
  if (name == "textcolor") {
    if (ParseColor(value, c)) SetTextColor(c);
  } else if (name == "disabledtextcolor") {
    if (ParseColor(value, c)) disabled_text_color_ = c;
  } else if (name == "textpadding") {
    if (ParseRect(value, r)) SetTextPadding(r);
  } else if (name == "font") {
    if (ParseInt(value, n)) font_ = n;
  } else if (name == "align") {
    // Any word not listed, including an empty value, falls back to kDefault.
    align_ = v == "left" ? Align::kLeft : v == "center" ? Align::kCenter : v == "right" ? Align::kRight : Align::kDefault;
  } else if (name == "valign") {
    // Both "center" and "vcenter" mean vertical centring.
    valign_ = v == "top"      ? VAlign::kTop
              : v == "center" || v == "vcenter" ? VAlign::kCenter
              : v == "bottom" ? VAlign::kBottom
                              : VAlign::kDefault;
  } else if (name == "wordbreak") {
    word_break_ = IsTrue(value);
  } else if (name == "endellipsis") {
    end_ellipsis_ = IsTrue(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::Describe(nlohmann::json& out) const {
  CControlUI::Describe(out);
  out["textcolor"] = ColorText(text_color_);
  out["textpadding"] = RectJson(text_padding_);
}

void CButtonUI::SetNormalImage(std::u16string_view image) {
  normal_image_ = image;
  Changed();
}
void CButtonUI::SetHotImage(std::u16string_view image) {
  hot_image_ = image;
  Changed();
}
void CButtonUI::SetPushedImage(std::u16string_view image) {
  pushed_image_ = image;
  Changed();
}

void CButtonUI::SetDisabledImage(std::u16string_view image) {
  disabled_image_ = image;
  Changed();
}

void CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  win::DWORD c;
  // Image attributes are assigned directly, without the redraw that the SetXxxImage setters
  // trigger.
  if (name == "hotbkcolor") {
    if (ParseColor(value, c)) hot_bk_color_ = c;
  } else if (name == "pushedbkcolor") {
    if (ParseColor(value, c)) pushed_bk_color_ = c;
  } else if (name == "normalimage") normal_image_ = Utf16(value);
  else if (name == "hotimage") hot_image_ = Utf16(value);
  else if (name == "pushedimage") pushed_image_ = Utf16(value);
  else if (name == "disabledimage") disabled_image_ = Utf16(value);
  else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::Describe(nlohmann::json& out) const {
  CLabelUI::Describe(out);
  out["normalimage"] = Utf8(normal_image_);
  out["hotimage"] = Utf8(hot_image_);
  out["pushedimage"] = Utf8(pushed_image_);
  // Empty images and zero colours are left out, so a missing key means "not set", with 0 standing
  // for "use the normal colour".
  if (!disabled_image_.empty()) out["disabledimage"] = Utf8(disabled_image_);
  if (hot_bk_color_ != 0) out["hotbkcolor"] = ColorText(hot_bk_color_);
  if (pushed_bk_color_ != 0) out["pushedbkcolor"] = ColorText(pushed_bk_color_);
}

void COptionUI::Selected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  Changed();
}

void COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") selected_ = IsTrue(value);
  else if (name == "selectedimage") selected_image_ = Utf16(value);
  else if (name == "selectedhotimage") selected_hot_image_ = Utf16(value);
  else CButtonUI::SetAttribute(name, value);
}

void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  win::DWORD c;
  if (name == "nativebkcolor") {
    if (ParseColor(value, c)) native_bk_color_ = c;
  } else if (name == "focusbordercolor") {
    if (ParseColor(value, c)) focus_border_color_ = c;
  } else if (name == "password") {
    password_ = IsTrue(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

std::u16string CEditUI::GetShownText() const {
  // One bullet per UTF-16 unit, so a character outside the BMP (a surrogate pair) shows as two
  // bullets.
  return password_ ? std::u16string(GetText().size(), u'\u2022') : GetText();
}

void CEditUI::Describe(nlohmann::json& out) const {
  CLabelUI::Describe(out);
  // Overwrites the "text" that CControlUI::Describe wrote, so a password box publishes only
  // bullets.
  out["text"] = Utf8(GetShownText());
}

void COptionUI::Describe(nlohmann::json& out) const {
  CButtonUI::Describe(out);
  out["selected"] = selected_;
  out["selectedimage"] = Utf8(selected_image_);
}

void CProgressUI::SetValue(int value) {
  // Raised to min_ first, then lowered to max_. With the defaults, 150 becomes 100 and -5 becomes
  // 0. If min_ exceeds max_, the result is max_.
  if (value < min_) value = min_;
  if (value > max_) value = max_;
  if (value_ == value) return;
  value_ = value;
  Changed();
}

void CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  int n = 0;
  if (name == "min") {
    if (ParseInt(value, n)) min_ = n;
  } else if (name == "max") {
    if (ParseInt(value, n)) max_ = n;
  } else if (name == "value") {
    // Unlike SetValue, the layout's value is stored as given.
    if (ParseInt(value, n)) value_ = n;
  } else if (name == "foreimage") {
    fore_image_ = Utf16(value);
  } else if (name == "hor") {
    horizontal_ = IsTrue(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::Describe(nlohmann::json& out) const {
  CLabelUI::Describe(out);
  out["value"] = value_;
  out["min"] = min_;
  out["max"] = max_;
  out["foreimage"] = Utf8(fore_image_);
}

// Element names must match exactly, case included. Any other name gives nullptr.
std::unique_ptr<CControlUI> MakeControl(std::string_view element) {
  if (element == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (element == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  if (element == "Container") return std::make_unique<CContainerUI>();
  if (element == "Control") return std::make_unique<CControlUI>();
  if (element == "Label") return std::make_unique<CLabelUI>();
  if (element == "Button") return std::make_unique<CButtonUI>();
  if (element == "Option") return std::make_unique<COptionUI>();
  if (element == "Edit") return std::make_unique<CEditUI>();
  if (element == "Progress") return std::make_unique<CProgressUI>();
  return nullptr;
}

}  // namespace dui

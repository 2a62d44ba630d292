// The kit's controls as the layout files make them and the window code changes
// them. A control keeps everything its layout element says (geometry, look,
// text, images by state, tick, progress); dui/render.h lays the controls out
// and draws them, and the window publishes their state (window.h). Controls
// belong to their window and are used on the window's thread only; other
// threads go through WindowImplBase::Post.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/ui.h"

namespace dui {

namespace detail {
struct WindowCore;
}  // namespace detail

class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The layout element's name: "Control", "Label", "Button", ...
  virtual std::string_view GetClass() const { return "Control"; }

  const std::u16string& GetName() const { return name_; }
  void SetVisible(bool visible = true);
  bool IsVisible() const { return visible_; }
  // Visible, and so is every container above it.
  bool IsShown() const;
  void SetEnabled(bool enabled = true);
  bool IsEnabled() const { return enabled_; }
  void SetText(std::u16string_view text);
  const std::u16string& GetText() const { return text_; }
  void SetBkImage(std::u16string_view image);
  const std::u16string& GetBkImage() const { return bk_image_; }
  void SetPadding(win::RECT padding);
  win::RECT GetPadding() const { return padding_; }
  // Fixed size; 0: the control shares what its box has left.
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  int GetFixedWidth() const { return width_; }
  int GetFixedHeight() const { return height_; }
  // A floating control is placed by `pos` relative to its box and takes no
  // room in it.
  bool IsFloat() const { return float_; }
  win::RECT GetFloatPos() const { return pos_; }
  // ARGB; 0 (fully transparent): none.
  win::DWORD GetBkColor() const { return bk_color_; }
  void SetBkColor(win::DWORD color);
  // Border drawn inside the rectangle; size 0: none.
  win::DWORD GetBorderColor() const { return border_color_; }
  int GetBorderSize() const { return border_size_; }
  // Takes the mouse: buttons, tick boxes and edit boxes by default, any
  // control with mouse="true".
  bool TakesMouse() const;
  CControlUI* GetParent() const { return parent_; }
  // Every attribute its layout element gave, in document order, also those
  // the kit does not know (kept, never an error).
  const std::vector<std::pair<std::string, std::string>>& GetAttributes() const { return attributes_; }
  // The value of one of them, or nullptr.
  const std::string* FindAttribute(std::string_view name) const;
  // Applies a layout attribute and keeps it (the builder's call).
  void ApplyAttribute(std::string_view name, std::string_view value);

  // Where the control lies in its window's client area, as the last layout
  // placed it (dui/render.h); empty while it is not shown.
  win::RECT GetPos() const { return rect_; }
  void SetPos(win::RECT rect) { rect_ = rect; }
  // The mouse is over it (hot) or pressed on it (pushed); set by the input
  // of a display, drawn with the hot and pushed images.
  void SetHot(bool hot);
  bool IsHot() const { return hot_; }
  void SetPushed(bool pushed);
  bool IsPushed() const { return pushed_; }

  // Starts (or restarts) timer `id` of this control: its window is notified
  // with "timer" every `period_ms` until the window is destroyed.
  bool SetTimer(win::UINT id, win::UINT period_ms);
  void KillTimer(win::UINT id);

  // An attribute as a layout gives it ("visible" "false", "padding" "1,2,3,4").
  virtual void SetAttribute(std::string_view name, std::string_view value);
  // The published state of this control.
  virtual void Describe(nlohmann::json& out) const;

  // Set up by the layout builder.
  void Attach(detail::WindowCore* window, CControlUI* parent);
  detail::WindowCore* Window() const { return window_; }

 protected:
  // Something drawn changed: the control's rectangle is redrawn.
  void Changed();
  // Something that moves controls changed: the window is laid out again.
  void Relayout();
  // "true"/"false" as the layouts write them.
  static bool IsTrue(std::string_view value);

 private:
  detail::WindowCore* window_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::optional<bool> mouse_;
  win::DWORD bk_color_ = 0;
  win::DWORD border_color_ = 0;
  int border_size_ = 0;
  std::u16string name_;
  bool visible_ = true;
  bool enabled_ = true;
  std::u16string text_;
  std::u16string bk_image_;
  win::RECT padding_{0, 0, 0, 0};
  int width_ = 0;
  int height_ = 0;
  bool float_ = false;
  win::RECT pos_{0, 0, 0, 0};
  win::RECT rect_{0, 0, 0, 0};
  bool hot_ = false;
  bool pushed_ = false;
};

class CContainerUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Container"; }
  void Add(std::unique_ptr<CControlUI> child) { children_.push_back(std::move(child)); }
  int GetCount() const { return static_cast<int>(children_.size()); }
  CControlUI* GetItemAt(int i) const;
  // Room kept free inside the box's edges, and between its children.
  win::RECT GetInset() const { return inset_; }
  int GetChildPadding() const { return child_padding_; }
  void SetAttribute(std::string_view name, std::string_view value) override;

 private:
  std::vector<std::unique_ptr<CControlUI>> children_;
  win::RECT inset_{0, 0, 0, 0};
  int child_padding_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
};

enum class Align { kDefault, kLeft, kCenter, kRight };
enum class VAlign { kDefault, kTop, kCenter, kBottom };

class CLabelUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Label"; }
  // ARGB.
  void SetTextColor(win::DWORD color);
  win::DWORD GetTextColor() const { return text_color_; }
  // The colour of the text while disabled; 0: the text colour.
  win::DWORD GetDisabledTextColor() const { return disabled_text_color_; }
  void SetTextPadding(win::RECT padding);
  win::RECT GetTextPadding() const { return text_padding_; }
  // The id of a Font of the window; -1: the window's default font.
  int GetFont() const { return font_; }
  Align GetAlign() const { return align_; }
  VAlign GetVAlign() const { return valign_; }
  // Wraps the text at word boundaries over several lines.
  bool IsWordBreak() const { return word_break_; }
  // Ends a line that does not fit with "...".
  bool IsEndEllipsis() const { return end_ellipsis_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  win::DWORD text_color_ = 0xFF000000;
  win::DWORD disabled_text_color_ = 0;
  win::RECT text_padding_{0, 0, 0, 0};
  int font_ = -1;
  Align align_ = Align::kDefault;
  VAlign valign_ = VAlign::kDefault;
  bool word_break_ = false;
  bool end_ellipsis_ = false;
};

class CButtonUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Button"; }
  void SetNormalImage(std::u16string_view image);
  void SetHotImage(std::u16string_view image);
  void SetPushedImage(std::u16string_view image);
  void SetDisabledImage(std::u16string_view image);
  const std::u16string& GetNormalImage() const { return normal_image_; }
  const std::u16string& GetHotImage() const { return hot_image_; }
  const std::u16string& GetPushedImage() const { return pushed_image_; }
  const std::u16string& GetDisabledImage() const { return disabled_image_; }
  // Background colours (ARGB) under the mouse and pressed; 0: the normal one.
  win::DWORD GetHotBkColor() const { return hot_bk_color_; }
  win::DWORD GetPushedBkColor() const { return pushed_bk_color_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  win::DWORD hot_bk_color_ = 0;
  win::DWORD pushed_bk_color_ = 0;
  std::u16string normal_image_;
  std::u16string hot_image_;
  std::u16string pushed_image_;
  std::u16string disabled_image_;
};

// A tick box: a button that keeps a ticked state. A click is delivered to
// the window before the box flips.
class COptionUI : public CButtonUI {
 public:
  std::string_view GetClass() const override { return "Option"; }
  bool IsSelected() const { return selected_; }
  void Selected(bool selected);
  // Drawn in place of the button's images while ticked; empty: none.
  const std::u16string& GetSelectedImage() const { return selected_image_; }
  const std::u16string& GetSelectedHotImage() const { return selected_hot_image_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  bool selected_ = false;
  std::u16string selected_image_;
  std::u16string selected_hot_image_;
};

class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Edit"; }
  // Filled behind the text when there is no background image; 0: none.
  win::DWORD GetNativeBkColor() const { return native_bk_color_; }
  // Border while the box has the focus; 0: none.
  win::DWORD GetFocusBorderColor() const { return focus_border_color_; }
  // Shows one bullet per character.
  bool IsPassword() const { return password_; }
  // The text as the box shows it, and as its published state says it: a
  // password box's text is one bullet per UTF-16 unit.
  std::u16string GetShownText() const;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  win::DWORD native_bk_color_ = 0;
  win::DWORD focus_border_color_ = 0;
  bool password_ = false;
};

class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  // Kept within the bar's minimum and maximum.
  void SetValue(int value);
  int GetValue() const { return value_; }
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  // The filled part: drawn over the background, cut at the value.
  const std::u16string& GetForeImage() const { return fore_image_; }
  // Fills from left to right (true) or bottom to top.
  bool IsHorizontal() const { return horizontal_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool horizontal_ = true;
  std::u16string fore_image_;
};

// A new control for a layout element name; nullptr for one the kit lacks.
std::unique_ptr<CControlUI> MakeControl(std::string_view element);

// "#ffA9A9A9", "0xffffffff" and "ff4d4d4d" alike; false when none of these.
bool ParseColor(std::string_view text, win::DWORD& color);
// "l,t,r,b" with optional blanks.
bool ParseRect(std::string_view text, win::RECT& rect);
// A whole decimal number with optional blanks.
bool ParseInt(std::string_view text, int& value);

}  // namespace dui

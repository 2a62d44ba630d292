// The kit's controls as the layout files make them and the window code changes
// them. Nothing is drawn: a control keeps the state a painter would show
// (visibility, enabled state, text, colours, images, tick, progress), and its
// window publishes that state (window.h). Controls belong to their window and
// are used on the window's thread only; other threads go through
// WindowImplBase::Post.
#pragma once
#include <cstdint>
#include <memory>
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
  CControlUI* GetParent() const { return parent_; }

  // Where the control lies in its window's client area, as the last layout
  // placed it (dui/render.h).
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
  void Changed();

 private:
  detail::WindowCore* window_ = nullptr;
  CControlUI* parent_ = nullptr;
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

 private:
  std::vector<std::unique_ptr<CControlUI>> children_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
};

class CLabelUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Label"; }
  // ARGB.
  void SetTextColor(win::DWORD color);
  win::DWORD GetTextColor() const { return text_color_; }
  void SetTextPadding(win::RECT padding);
  win::RECT GetTextPadding() const { return text_padding_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  win::DWORD text_color_ = 0xFF000000;
  win::RECT text_padding_{0, 0, 0, 0};
};

class CButtonUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Button"; }
  void SetNormalImage(std::u16string_view image);
  void SetHotImage(std::u16string_view image);
  void SetPushedImage(std::u16string_view image);
  const std::u16string& GetNormalImage() const { return normal_image_; }
  const std::u16string& GetHotImage() const { return hot_image_; }
  const std::u16string& GetPushedImage() const { return pushed_image_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  std::u16string normal_image_;
  std::u16string hot_image_;
  std::u16string pushed_image_;
};

// A tick box: a button that keeps a ticked state. A click is delivered to
// the window before the box flips.
class COptionUI : public CButtonUI {
 public:
  std::string_view GetClass() const override { return "Option"; }
  bool IsSelected() const { return selected_; }
  void Selected(bool selected);
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  bool selected_ = false;
  std::u16string selected_image_;
};

class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Edit"; }
};

class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  // Kept within the bar's minimum and maximum.
  void SetValue(int value);
  int GetValue() const { return value_; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Describe(nlohmann::json& out) const override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::u16string fore_image_;
};

// A new control for a layout element name; nullptr for one the kit lacks.
std::unique_ptr<CControlUI> MakeControl(std::string_view element);

// "#ffA9A9A9", "0xffffffff" and "ff4d4d4d" alike; false when none of these.
bool ParseColor(std::string_view text, win::DWORD& color);
// "l,t,r,b" with optional blanks.
bool ParseRect(std::string_view text, win::RECT& rect);

}  // namespace dui

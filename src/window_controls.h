// Changes to a window's controls that tolerate a control the skin lacks: the
// window keeps working with what its layout gives it.
#pragma once
#include <string_view>

#include "platform/ui_kit.h"

namespace window_controls {

inline void Show(dui::CControlUI* c, bool visible) {
  if (c != nullptr) c->SetVisible(visible);
}
inline void Text(dui::CControlUI* c, std::u16string_view text) {
  if (c != nullptr) c->SetText(text);
}
inline void Background(dui::CControlUI* c, std::u16string_view image) {
  if (c != nullptr) c->SetBkImage(image);
}
inline void TextColor(dui::CLabelUI* c, win::DWORD color) {
  if (c != nullptr) c->SetTextColor(color);
}
inline void TextPadding(dui::CLabelUI* c, win::RECT padding) {
  if (c != nullptr) c->SetTextPadding(padding);
}
inline void Images(dui::CButtonUI* b, std::u16string_view normal, std::u16string_view hot_and_pushed) {
  if (b == nullptr) return;
  b->SetNormalImage(normal);
  b->SetHotImage(hot_and_pushed);
  b->SetPushedImage(hot_and_pushed);
}
inline bool Ticked(const dui::COptionUI* o) { return o != nullptr && o->IsSelected(); }
inline std::u16string TextOf(const dui::CControlUI* c) { return c != nullptr ? c->GetText() : std::u16string(); }

}  // namespace window_controls

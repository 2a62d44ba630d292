/*
 * Carries the user's mouse and keys to a window's controls, through the PointerState the caller
 * keeps and the WindowCore's focus and caret. Moves set the hot and pushed flags. A press pushes
 * the control and focuses it when it is an edit box, and a release over that same control becomes
 * UserClick. Keys and typed text edit a copy of the focused box's text at core.caret, a UTF-16
 * index, and Edited stores it back, sending "textchanged" only when the text really changed.
 */
#include "platform/dui/pointer_input.h"

#include "platform/dui/rect.h"
#include "platform/dui/window.h"
#include "platform/dui/render.h"
#include "platform/internal/utf.h"

namespace dui::detail {
namespace {

CEditUI* FocusedEdit(WindowCore& core) {
  auto* edit = dynamic_cast<CEditUI*>(core.focus);
  // Only a shown, enabled edit box in a window taking input gets keys and text; otherwise they are
  // ignored.
  if (edit == nullptr || !edit->IsShown() || !edit->IsEnabled() || !TakesUserInput(core)) return nullptr;
  return edit;
}

// Typing goes to `control` from now on, at the end of its text.
void Focus(WindowCore& core, CControlUI* control) {
  // Pressing the already focused box returns here, so its caret stays where it was instead of
  // jumping to the end.
  if (core.focus == control) return;
  SetFocus(core, control);
  // The caret goes after the last unit: text "abc" gives 3, and no control gives 0.
  core.caret = control != nullptr ? control->GetText().size() : 0;
}

bool InCaption(const WindowCore& core, int x, int y) {
  const win::RECT& c = core.look.caption;
  // The caption's right value is a distance from the window's right edge: with width 400 and right
  // 100, x must be below 300.
  return x >= c.left && x < core.width - c.right && y >= c.top && y < c.bottom;
}

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void Notify(WindowCore& core, const char* type, CControlUI* sender) {
  if (core.object == nullptr) return;
  Notification n{type, sender, 0};
  core.object->Notify(n);
}

void Edited(WindowCore& core, CEditUI& edit, std::u16string text, std::size_t caret) {
  const bool changed = text != edit.GetText();
  core.caret = caret;
  core.Invalidate(edit.GetPos());  // the caret moved
  if (!changed) return;
  edit.SetText(text);
  Notify(core, "textchanged", &edit);
}

}  // namespace

void FocusEdit(WindowCore& core, CControlUI* control) { Focus(core, control); }

bool TakesUserInput(const WindowCore& core) {
  return core.disabled == 0 && !core.picker && !core.closed && !core.destroyed;
}

void PointerMoved(WindowCore& core, PointerState& pointer, int x, int y) {
  // A disabled control under the mouse counts as none, so it never turns hot.
  CControlUI* over = TakesUserInput(core) ? ControlAt(core, x, y) : nullptr;
  if (over != nullptr && !over->IsEnabled()) over = nullptr;
  if (over != pointer.hot) {
    if (pointer.hot != nullptr) pointer.hot->SetHot(false);
    pointer.hot = over;
    if (over != nullptr) over->SetHot(true);
  }
  // The pressed control looks pushed only while the mouse is over it, so moving away and back
  // toggles the look.
  if (pointer.pressed != nullptr) pointer.pressed->SetPushed(over == pointer.pressed);
}

void PointerGone(PointerState& pointer) {
  if (pointer.hot != nullptr) pointer.hot->SetHot(false);
  if (pointer.pressed != nullptr) pointer.pressed->SetPushed(false);
  pointer = {};
}

void CheckPointer(PointerState& pointer) {
  // Controls may have been hidden or disabled since the mouse took hold of them; clearing their
  // flags keeps them from staying hot or pushed.
  auto usable = [](CControlUI* c) { return c->IsShown() && c->IsEnabled(); };
  if (pointer.hot != nullptr && !usable(pointer.hot)) {
    pointer.hot->SetHot(false);
    pointer.hot = nullptr;
  }
  if (pointer.pressed != nullptr && !usable(pointer.pressed)) {
    pointer.pressed->SetPushed(false);
    pointer.pressed = nullptr;
  }
}

PointerShape ShapeOf(const PointerState& pointer) {
  if (pointer.hot == nullptr) return PointerShape::kArrow;
  return dynamic_cast<const CEditUI*>(pointer.hot) != nullptr ? PointerShape::kIBeam : PointerShape::kHand;
}

Press PointerPressed(WindowCore& core, PointerState& pointer, int x, int y) {
  if (!TakesUserInput(core)) return Press::kNothing;
  CControlUI* c = ControlAt(core, x, y);
  if (c != nullptr) {
    if (!c->IsEnabled()) return Press::kNothing;
    pointer.pressed = c;
    c->SetPushed(true);
    // For a control that is not an edit box the cast gives nullptr, so pressing a button takes the
    // focus from any edit box.
    Focus(core, dynamic_cast<CEditUI*>(c));
    return Press::kControl;
  }
  Focus(core, nullptr);
  return InCaption(core, x, y) ? Press::kCaption : Press::kNothing;
}

void PointerReleased(WindowCore& core, PointerState& pointer, int x, int y) {
  CControlUI* pressed = pointer.pressed;
  // Cleared before the click's handler runs, since that handler may run a modal loop or close the
  // window.
  pointer.pressed = nullptr;
  if (pressed == nullptr) return;
  pressed->SetPushed(false);
  if (dynamic_cast<CEditUI*>(pressed) != nullptr) return;  // pressing it gave it the focus
  if (ControlAt(core, x, y) == pressed) UserClick(core, pressed);
}

void EditKeyPressed(WindowCore& core, EditKey key) {
  CEditUI* edit = FocusedEdit(core);
  if (edit == nullptr) return;
  std::u16string text = edit->GetText();
  // Clamped because the box's text may have been set shorter since the caret was placed.
  std::size_t caret = std::min(core.caret, text.size());
  // One character back or forward; a surrogate pair is one character.
  auto back = [&](std::size_t at) { return at - ((at >= 2 && IsLowSurrogate(text[at - 1])) ? 2 : 1); };
  // With text u"a\xD83D\xDE00" (size 3), back(3) sees a low surrogate at index 2 and gives 1, and
  // forward(1) gives 3.
  auto forward = [&](std::size_t at) { return at + ((at + 1 < text.size() && IsLowSurrogate(text[at + 1])) ? 2 : 1); };
  switch (key) {
    case EditKey::kBackspace:
      if (caret > 0) {
        const std::size_t from = back(caret);
        text.erase(from, caret - from);
        caret = from;
      }
      break;
    case EditKey::kDelete:
      if (caret < text.size()) text.erase(caret, forward(caret) - caret);
      break;
    case EditKey::kLeft: caret = caret > 0 ? back(caret) : 0; break;
    case EditKey::kRight: caret = caret < text.size() ? forward(caret) : caret; break;
    case EditKey::kHome: caret = 0; break;
    case EditKey::kEnd: caret = text.size(); break;
    // Return only notifies: text, caret and painting are left as they are.
    case EditKey::kReturn: Notify(core, "return", edit); return;
  }
  Edited(core, *edit, std::move(text), caret);
}

void TextTyped(WindowCore& core, std::string_view utf8) {
  CEditUI* edit = FocusedEdit(core);
  if (edit == nullptr) return;
  std::u16string typed;
  for (char16_t c : platform::Utf8To16(utf8))
    if (c >= 0x20 && c != 0x7F) typed += c;  // control characters are keys, not text
  std::u16string text = edit->GetText();
  const std::size_t caret = std::min(core.caret, text.size());
  // The typed text is refused as a whole: a 250-unit text plus 6 typed units makes 256 > 255, so
  // nothing is inserted.
  if (text.size() + typed.size() > kEditMaxChars) return Notify(core, "maxtext", edit);
  text.insert(caret, typed);
  // The caret ends up after the inserted units.
  Edited(core, *edit, std::move(text), caret + typed.size());
}

void EscapePressed(WindowCore& core) {
  if (TakesUserInput(core)) Notify(core, "escape", nullptr);
}

}  // namespace dui::detail

// What the user's mouse and keyboard do to a window's controls, whatever
// display they come from: the control under the mouse is hot, the one pressed
// is pushed while the mouse stays over it, a release over the control that was
// pressed is a click (the same as the command channel's), a press on an edit
// box gives it the focus, keys edit the focused box's text, and Escape is the
// window's. The pointer's shape follows the hot control.
#pragma once
#include <string_view>

#include "platform/dui/window_core.h"

namespace dui::detail {

// The mouse's hold on a window's controls.
struct PointerState {
  CControlUI* hot = nullptr;
  CControlUI* pressed = nullptr;
};

// The window takes the user's input now (not while it owns a modal window or
// a folder picker).
bool TakesUserInput(const WindowCore& core);

// The mouse at (x, y) of the client area.
void PointerMoved(WindowCore& core, PointerState& pointer, int x, int y);
// The mouse left the window, or the window stopped taking input.
void PointerGone(PointerState& pointer);
// Drops hold of controls that are no longer shown or enabled.
void CheckPointer(PointerState& pointer);

// What the pointer shows, as on Windows: an I-beam over an edit box, a hand
// over the other controls that take the mouse (buttons, links, tick boxes),
// else the arrow.
enum class PointerShape { kArrow, kHand, kIBeam };
PointerShape ShapeOf(const PointerState& pointer);

enum class Press { kControl, kCaption, kNothing };
// The main button went down at (x, y): on a control (pushed), on the
// caption area (the caller moves the window while the button is held), or
// neither.
Press PointerPressed(WindowCore& core, PointerState& pointer, int x, int y);
// The main button came up at (x, y): a click when over the pressed control.
// The click's handler may run a modal loop or close the window.
void PointerReleased(WindowCore& core, PointerState& pointer, int x, int y);

// Typing goes to `control` (an edit box, or nullptr for none) from now on,
// at the end of its text.
void FocusEdit(WindowCore& core, CControlUI* control);

enum class EditKey { kBackspace, kDelete, kLeft, kRight, kHome, kEnd, kReturn };
// Keys and text for the focused edit box; ignored without one. Text that
// would make the box longer than kEditMaxChars is refused whole and the
// window hears "maxtext" from the box.
void EditKeyPressed(WindowCore& core, EditKey key);
void TextTyped(WindowCore& core, std::string_view utf8);

// Escape, whatever has the focus: the window hears "escape" (no sender); a
// dialog cancels on it.
void EscapePressed(WindowCore& core);

// The longest text typing makes in an edit box (UTF-16 units).
constexpr std::size_t kEditMaxChars = 255;

}  // namespace dui::detail

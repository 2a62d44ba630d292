// Geometry and drawing of a window's controls: where each control lies in the
// client area, which control the mouse is over, and the picture of the window.
// The display (an X11 window, or none) and the published picture both draw
// through Paint; input goes through the control under the mouse (ControlAt).
#pragma once
#include "platform/dui/window_core.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace dui::detail {

// Recomputes the rectangle of every control (client coordinates) from the
// layout rules; cheap when nothing that moves controls has changed.
void Layout(WindowCore& core);

// The innermost shown control at (x, y), client coordinates, that takes the
// mouse (buttons, tick boxes, edit boxes, and controls marked mouse="true");
// nullptr when there is none. A disabled control is found too (it covers
// what lies under it); the caller decides what it does with it. Lays the
// window out first when needed.
CControlUI* ControlAt(WindowCore& core, int x, int y);

// Draws the client area onto `cr` (client coordinates), whose clip limits the
// work. Where no control draws, a window with bktrans is see-through and
// others are white.
void Paint(WindowCore& core, cairo_t* cr);

// Gives the typing focus (WindowCore::focus) to `control` (an edit box, or
// nullptr for none) and redraws both: the focused box shows its focus
// border and a caret after its text.
void SetFocus(WindowCore& core, CControlUI* control);

// The room the window's shadow (showshadow, shadowsize, shadowposition)
// takes around the client area; all 0 without a shadow. The window's own
// picture is the client area alone; a display that can show the shadow
// makes its window this much larger and draws it with PaintShadow.
win::RECT ShadowMargins(const WindowCore& core);

// Draws the shadow (shadowcolor, fading outwards) around a client area whose
// top-left corner lies at (x, y) on `cr`.
void PaintShadow(const WindowCore& core, cairo_t* cr, int x, int y);

// The part of the client area that changed since the last call, and forgets
// it; an empty rectangle (right <= left) when nothing changed. This is the
// display's account: the window's own picture (UpdateFrame) keeps another.
win::RECT TakeDamage(WindowCore& core);

// The window's picture (client area, ARGB32, premultiplied), owned by the
// window: redraws only what changed since its last call and tells where in
// `redrawn` (may be null). Null for a window without area or one too large.
// The published picture file is this surface.
cairo_surface_t* UpdateFrame(WindowCore& core, win::RECT* redrawn = nullptr);

}  // namespace dui::detail

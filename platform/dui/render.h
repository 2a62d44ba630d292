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

// Geometry and drawing of a window's controls: where each control lies in the
// client area, which control the mouse is over, and the picture of the window.
// The display (an X11 window, or none) and the published picture both draw
// through Paint; input goes through the control under the mouse (ControlAt).
#pragma once
#include "platform/dui/window_core.h"

typedef struct _cairo cairo_t;

namespace dui::detail {

// Recomputes the rectangle of every control (client coordinates) from the
// layout rules; cheap when nothing that moves controls has changed.
void Layout(WindowCore& core);

// The innermost shown control at (x, y), client coordinates, that takes the
// mouse (buttons, tick boxes, edit boxes, and controls marked mouse="true");
// nullptr when there is none. Lays the window out first when needed.
CControlUI* ControlAt(WindowCore& core, int x, int y);

// Draws the client area onto `cr`, whose clip limits the work.
void Paint(WindowCore& core, cairo_t* cr);

// The part of the client area that changed since the last call, and forgets
// it; an empty rectangle (right <= left) when nothing changed.
win::RECT TakeDamage(WindowCore& core);

}  // namespace dui::detail

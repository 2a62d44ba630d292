// Placeholder until the painter lands: no geometry, a white client area.
#include <cairo.h>

#include "platform/dui/render.h"

namespace dui::detail {

void Layout(WindowCore&) {}

CControlUI* ControlAt(WindowCore&, int, int) { return nullptr; }

void Paint(WindowCore&, cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
}

win::RECT TakeDamage(WindowCore& core) {
  if (!core.dirty) return {0, 0, 0, 0};
  return {0, 0, core.width, core.height};
}

}  // namespace dui::detail

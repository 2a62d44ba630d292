// Placeholder until the painter lands: a white client area.
#include <cairo.h>

#include "platform/dui/render.h"

namespace dui::detail {

void Paint(WindowCore&, cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
}

}  // namespace dui::detail

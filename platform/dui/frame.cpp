// The window's own picture: one surface per window, redrawn only where
// something changed since the last time.
#include <cairo.h>

#include "platform/dui/rect.h"
#include "platform/dui/render.h"
#include "platform/dui/render_cache.h"
#include "platform/dui/skin_problems.h"
#include "platform/internal/utf.h"

namespace dui::detail {
namespace {

// No window of ours comes near; a larger one has no picture.
constexpr long kMaxFramePixels = 4096L * 4096L;

}  // namespace

cairo_surface_t* UpdateFrame(WindowCore& core, win::RECT* redrawn) {
  Layout(core);
  RenderCache& cache = CacheOf(core);
  win::RECT damage = core.picture_damage;
  core.picture_damage = {0, 0, 0, 0};
  if (redrawn != nullptr) *redrawn = {0, 0, 0, 0};
  if (core.width <= 0 || core.height <= 0 || static_cast<long>(core.width) * core.height > kMaxFramePixels) {
    const bool empty = core.width <= 0 || core.height <= 0;
    ReportSkinProblemOnce(platform::Utf16To8(core.class_name) + ": window of " + std::to_string(core.width) + "x" +
                          std::to_string(core.height) + (empty ? " has no area" : " too large to draw") + ", no picture");
    if (cache.frame != nullptr) cairo_surface_destroy(cache.frame);
    cache.frame = nullptr;
    return nullptr;
  }
  if (cache.frame == nullptr || cairo_image_surface_get_width(cache.frame) != core.width ||
      cairo_image_surface_get_height(cache.frame) != core.height) {
    if (cache.frame != nullptr) cairo_surface_destroy(cache.frame);
    cache.frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, core.width, core.height);
    damage = {0, 0, core.width, core.height};
  }
  damage = Intersect(damage, {0, 0, core.width, core.height});
  if (IsEmpty(damage)) return cache.frame;
  cairo_t* cr = cairo_create(cache.frame);
  cairo_rectangle(cr, damage.left, damage.top, Width(damage), Height(damage));
  cairo_clip(cr);
  Paint(core, cr);
  cairo_destroy(cr);
  cairo_surface_flush(cache.frame);
  if (redrawn != nullptr) *redrawn = damage;
  return cache.frame;
}

}  // namespace dui::detail

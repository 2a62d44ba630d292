// The painter's state of one window: pictures decoded once (not per frame),
// font descriptions by font id, and the window's own picture as last drawn.
// Used on the window's thread only.
#pragma once
#include <cstddef>
#include <map>
#include <string>

#include "platform/dui/window_core.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace dui::detail {

// The decoded pictures one window keeps at most. The real skin's main window
// needs about 5 MB with all its cards (the whole skin 6.3 MB); a skin that
// asks for more is drawn without the pictures past this, each reported once.
inline constexpr std::size_t kMaxWindowPictureBytes = 48u << 20;

struct RenderCache {
  RenderCache() = default;
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;
  ~RenderCache();

  std::map<std::string, cairo_surface_t*> pictures;  // by file name; nullptr: missing or broken
  std::size_t picture_bytes = 0;  // what `pictures` take decoded
  std::map<int, PangoFontDescription*> fonts;
  cairo_surface_t* frame = nullptr;  // the client area, kept up to date by UpdateFrame
};

// The window's cache, made on first use.
RenderCache& CacheOf(WindowCore& core);

// The picture an image attribute names, decoded on first use; nullptr when
// the skin lacks it or it cannot be decoded (reported once).
cairo_surface_t* Picture(WindowCore& core, const std::u16string& attribute);

}  // namespace dui::detail

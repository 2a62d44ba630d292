// PNG files of the windows' pictures. Publishing encodes a picture on every
// change (at most every 100 ms), so speed counts more than size here: the
// fastest compression, no row filters (about 4 ms for 664 x 480).
#pragma once
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace dui::detail {

// The PNG (8-bit RGBA) of an ARGB32 image surface; empty when it cannot be made.
std::string EncodePng(cairo_surface_t* surface);

}  // namespace dui::detail

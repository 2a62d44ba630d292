// Pictures of the skin: PNG files (cairo's reader), and Windows icons (ICO,
// gdk-pixbuf's icon loader) whatever their name says (the store logo is an
// icon under a ".png" name). Other formats are refused, so skin bytes reach
// only these two decoders.
#pragma once
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace dui::detail {

// A picture decoded into a new cairo image surface (premultiplied ARGB), or
// nullptr with the reason.
cairo_surface_t* DecodePicture(std::string_view bytes, std::string& error);

// The file that an image attribute names: a plain path ("img/a.png"), or the
// file='...' part of the longer form.
std::string ImageFile(std::string_view attribute);

}  // namespace dui::detail

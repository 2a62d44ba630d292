// Pictures of the skin: PNG files (cairo's reader), and Windows icons (ICO,
// gdk-pixbuf's icon loader) whatever their name says (the store logo is an
// icon under a ".png" name). Other formats are refused, so skin bytes reach
// only these two decoders.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace dui::detail {

// The largest picture file the kit decodes.
inline constexpr std::size_t kMaxPictureFile = 32u << 20;

// A picture decoded into a new cairo image surface (premultiplied ARGB), or
// nullptr with the reason. A picture that would take more than `budget`
// bytes decoded is refused, a PNG before it is decoded.
cairo_surface_t* DecodePicture(std::string_view bytes, std::size_t budget, std::string& error);

// The bytes a decoded picture takes.
std::size_t DecodedBytes(cairo_surface_t* picture);

// The file that an image attribute names: a plain path ("img/a.png"), or the
// file='...' part of the longer form.
std::string ImageFile(std::string_view attribute);

}  // namespace dui::detail

/*
 * Turns a cairo ARGB32 image surface into PNG bytes held in memory. EncodePng checks the surface
 * and points libpng's output at a std::string through Append. It then converts each row with
 * StraightRow, from cairo's premultiplied words to the straight RGBA bytes PNG stores, reusing one
 * row buffer for every row. Any libpng error jumps back to the setjmp and gives an empty string.
 */
#include "platform/dui/png_writer.h"

#include <cairo.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace dui::detail {
namespace {

// libpng's write callback: the io pointer is the std::string given to png_set_write_fn, so each
// chunk libpng produces is appended to the result.
void Append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Nothing is buffered here, since every chunk is already in the string.
void Flush(png_structp) {}

// One row of premultiplied ARGB words as straight RGBA bytes.
void StraightRow(const std::uint32_t* in, int width, unsigned char* out) {
  for (int x = 0; x < width; ++x, out += 4) {
    const std::uint32_t v = in[x];
    const unsigned a = v >> 24;
    unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
    // Transparent pixels keep zero channels, which avoids dividing by zero, and opaque ones are
    // already straight. Others are divided back with rounding: a=128, r=64 gives (16320+64)/128 =
    // 128.
    if (a != 0 && a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    out[0] = static_cast<unsigned char>(r);
    out[1] = static_cast<unsigned char>(g);
    out[2] = static_cast<unsigned char>(b);
    out[3] = static_cast<unsigned char>(a);
  }
}

}  // namespace

std::string EncodePng(cairo_surface_t* surface) {
  if (surface == nullptr || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return {};
  // Pending cairo drawing must reach the pixel data before it is read.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (width <= 0 || height <= 0 || data == nullptr) return {};
  std::string out;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  // libpng reports errors by jumping here, so this must come before any libpng call that can fail;
  // both structs are freed on that path.
  if (setjmp(png_jmpbuf(png))) {  // libpng's errors land here
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Append, Flush);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Rows lie `stride` bytes apart, which can be more than width*4. The offset is computed in
    // ptrdiff_t rather than int.
    StraightRow(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride), width, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace dui::detail

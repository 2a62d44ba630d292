/*
 * Decodes skin picture bytes into cairo image surfaces. DecodePicture checks the file size, then
 * FormatOf sniffs the header and picks PNG or ICO. For a PNG, FormatOf also refuses a size out of
 * range or over budget from the header's width and height before anything is decoded. PNGs go
 * through cairo's stream reader, fed from memory by PngReader and ReadPng; icons go through a
 * gdk-pixbuf loader whose pixbuf SurfaceFromPixbuf copies into premultiplied ARGB32. Icons meet
 * the budget only once decoded. Each failure returns nullptr and leaves the reason in `error`.
 */
#include "platform/dui/images.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>

namespace dui::detail {
namespace {

// No skin picture is larger; refusing bigger ones before decoding keeps a
// hostile header from asking for gigabytes.
constexpr std::uint32_t kMaxSide = 4096;

// The caller must have checked that at + 4 bytes exist; the bytes 00 00 01 00 give 256.
std::uint32_t BigEndian32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::string OverBudget(std::uint64_t bytes, std::size_t budget) {
  return std::to_string(bytes) + " bytes decoded would pass the window's budget for pictures (" +
         std::to_string(budget) + " bytes left)";
}

// The loader for the bytes' format: "png", "ico", or nullptr.
const char* FormatOf(std::string_view bytes, std::size_t budget, std::string& error) {
  // 24 bytes reach past the height: 8 of signature, 4 of chunk length, 4 of chunk type, then 4 of
  // width and 4 of height.
  if (bytes.size() >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    // In a PNG the first chunk is IHDR, whose width and height sit at bytes 16 and 20, big-endian.
    const std::uint32_t w = BigEndian32(bytes, 16), h = BigEndian32(bytes, 20);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
      error = "picture size " + std::to_string(w) + "x" + std::to_string(h) + " out of range";
      return nullptr;
    }
    // The product runs in 64 bits, so it cannot wrap: 4096 x 4096 gives 67,108,864 bytes.
    const std::uint64_t decoded = 4ull * w * h;  // cairo's ARGB32, rows already 4-byte aligned
    if (decoded > budget) {
      error = OverBudget(decoded, budget);
      return nullptr;
    }
    return "png";
  }
  // ICO: reserved 0, type 1, a count of images (each at most 256 pixels wide).
  if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
      (bytes[4] != 0 || bytes[5] != 0))
    return "ico";
  // Reached also by a PNG shorter than 24 bytes and by an icon header that counts zero images.
  error = "neither a PNG nor an icon";
  return nullptr;
}

// Accepts only 8-bit samples with at least 3 channels, or 4 with alpha; any other layout gives
// nullptr, as does a surface cairo cannot create.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3)) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Cairo wants pending drawing flushed before its pixel data is written directly.
  cairo_surface_flush(s);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  const int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int dst_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guchar* in = src + static_cast<std::ptrdiff_t>(y) * src_stride;
    // ARGB32 stores each pixel as one native-endian 32-bit word, so writing whole words puts alpha
    // in the top byte on any byte order.
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dst_stride);
    for (int x = 0; x < w; ++x, in += channels) {
      const std::uint32_t a = alpha ? in[3] : 255;
      // Cairo keeps colours premultiplied by alpha.
      const std::uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[2] * a + 127) / 255;
      // Red 200 at alpha 128 becomes (200*128+127)/255 = 100; without alpha, a is 255 and the
      // colours stay as they are.
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Tells cairo the pixels changed behind its back, so it drops anything it kept from before.
  cairo_surface_mark_dirty(s);
  return s;
}

// The read position in borrowed bytes; the bytes must outlive the decode.
struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // `at` never passes the size, so the subtraction cannot wrap; a PNG cut short ends in a read
  // error, not in a read past the end.
  if (length > r->bytes.size() - r->at) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// PNG through cairo's own reader: it gives cairo's pixel format directly and
// is several times faster than the general loader.
cairo_surface_t* DecodePng(std::string_view bytes, std::string& error) {
  PngReader reader{bytes};
  // Cairo returns a surface in an error state rather than nullptr, so the status decides.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  error = std::string("picture undecodable: ") + cairo_status_to_string(cairo_surface_status(s));
  cairo_surface_destroy(s);
  return nullptr;
}

// Icons through gdk-pixbuf's icon loader.
cairo_surface_t* DecodeIcon(std::string_view bytes, std::string& error) {
  const char* format = "ico";
  GError* gerror = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, &gerror);
  if (loader == nullptr) {
    error = std::string("no ") + format + " decoder: " + (gerror ? gerror->message : "");
    if (gerror) g_error_free(gerror);
    return nullptr;
  }
  // All bytes go in one write; a write error leaves `ok` false and its message in `error`.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &gerror);
  if (gerror) {
    error = std::string("picture undecodable: ") + gerror->message;
    g_clear_error(&gerror);
  }
  // Close even after a failed write, so the loader ends its work.
  if (!gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr) && ok) {
    // The write went through, but closing found the icon incomplete.
    ok = false;
    error = std::string("picture undecodable: ") + (gerror ? gerror->message : "cut short");
  }
  if (gerror) g_error_free(gerror);
  cairo_surface_t* surface = nullptr;
  if (ok) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
    if (pixbuf != nullptr) surface = SurfaceFromPixbuf(pixbuf);
    if (surface == nullptr) error = "picture undecodable";
  }
  // Unreffing the loader also drops its pixbuf, which is why the pixels were copied into a surface
  // first.
  g_object_unref(loader);
  return surface;
}

}  // namespace

cairo_surface_t* DecodePicture(std::string_view bytes, std::size_t budget, std::string& error) {
  // kMaxPictureFile is 32 << 20 = 33,554,432 bytes.
  if (bytes.size() > kMaxPictureFile) {
    error = "picture file too large";
    return nullptr;
  }
  const char* format = FormatOf(bytes, budget, error);
  if (format == nullptr) return nullptr;
  // FormatOf gives only "png", "ico" or nullptr, so anything but "png" here is an icon.
  cairo_surface_t* picture = std::string_view(format) == "png" ? DecodePng(bytes, error) : DecodeIcon(bytes, error);
  // An icon's size is known once it is decoded (a few hundred KB at most).
  if (picture != nullptr && DecodedBytes(picture) > budget) {
    error = OverBudget(DecodedBytes(picture), budget);
    cairo_surface_destroy(picture);
    return nullptr;
  }
  return picture;
}

// Stride times height, so row padding counts too.
std::size_t DecodedBytes(cairo_surface_t* picture) {
  return static_cast<std::size_t>(cairo_image_surface_get_stride(picture)) *
         static_cast<std::size_t>(cairo_image_surface_get_height(picture));
}

// "file='img/a.png' corner='2,2,2,2'" gives "img/a.png"; with no closing quote the rest of the
// attribute is taken; without file=' the whole attribute is the path.
std::string ImageFile(std::string_view attribute) {
  const std::size_t file = attribute.find("file='");
  if (file == std::string_view::npos) return std::string(attribute);
  const std::size_t start = file + 6;
  const std::size_t end = attribute.find('\'', start);
  return std::string(attribute.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace dui::detail

#include "platform/win/icon_group.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/win/modules.h"
#include "platform/win/resources.h"

namespace win {
namespace {

constexpr WORD kRtIcon = 3;
constexpr WORD kRtGroupIcon = 14;
constexpr std::size_t kGroupHeader = 6;  // reserved, type 1, count
constexpr std::size_t kGroupEntry = 14;
constexpr std::size_t kBitmapHeader = 40;
constexpr int kMaxSide = 1024;  // far above any icon; keeps a bad header from asking for gigabytes

using Bytes = std::span<const std::uint8_t>;

Bytes Resource(WORD id, WORD type) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (found == nullptr) return {};
  const void* data = LockResource(LoadResource(self, found));
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), SizeofResource(self, found)};
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t Argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | b;
}

bool IsPng(Bytes data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

// Images of Vista and later icons, the 256-pixel one above all.
bool DecodePng(Bytes data, IconImage& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) return false;
  const auto w = static_cast<int>(image.width);
  const auto h = static_cast<int>(image.height);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;  // straight alpha, as the bytes are stored
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return false;
  }
  out.width = w;
  out.height = h;
  out.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < out.argb.size(); ++i)
    out.argb[i] = Argb(rgba[4 * i + 3], rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
  return true;
}

// A 32-bit device-independent bitmap as icons keep it: the header's height
// counts the colour rows and the AND mask's rows; both run bottom-up.
bool DecodeBitmap(Bytes data, IconImage& out) {
  if (data.size() < kBitmapHeader) return false;
  const std::uint32_t header_size = Le32(&data[0]);
  const auto w = static_cast<std::int32_t>(Le32(&data[4]));
  const auto doubled = static_cast<std::int32_t>(Le32(&data[8]));
  const std::uint16_t bits = Le16(&data[14]);
  const std::uint32_t compression = Le32(&data[16]);
  // Only the 32-bit kind: the images of our groups and of every modern icon.
  if (header_size < kBitmapHeader || bits != 32 || compression != 0) return false;
  if (w <= 0 || w > kMaxSide || doubled <= 0 || doubled % 2 != 0 || doubled / 2 > kMaxSide) return false;
  const int h = doubled / 2;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  const std::size_t mask_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  const std::size_t colours = header_size;
  const std::size_t mask = colours + stride * static_cast<std::size_t>(h);
  if (header_size > data.size() || data.size() < mask + mask_stride * static_cast<std::size_t>(h)) return false;

  out.width = w;
  out.height = h;
  out.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  bool any_alpha = false;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = &data[colours + stride * static_cast<std::size_t>(h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + 4 * x;  // B, G, R, A
      any_alpha = any_alpha || p[3] != 0;
      out.argb[static_cast<std::size_t>(y) * w + x] = Argb(p[3], p[2], p[1], p[0]);
    }
  }
  if (!any_alpha) {
    // An icon drawn before alpha channels: the AND mask says what shows.
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = &data[mask + mask_stride * static_cast<std::size_t>(h - 1 - y)];
      for (int x = 0; x < w; ++x) {
        const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        if (!transparent) out.argb[static_cast<std::size_t>(y) * w + x] |= 0xFF000000u;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<IconImage> LoadIconGroupImages(UINT id) {
  std::vector<IconImage> images;
  if (id > 0xFFFF) return images;
  const Bytes group = Resource(static_cast<WORD>(id), kRtGroupIcon);
  if (group.size() < kGroupHeader || Le16(&group[0]) != 0 || Le16(&group[2]) != 1) return images;
  const std::size_t count = Le16(&group[4]);
  for (std::size_t i = 0; i < count && kGroupHeader + (i + 1) * kGroupEntry <= group.size(); ++i) {
    const std::uint8_t* entry = &group[kGroupHeader + i * kGroupEntry];
    const Bytes data = Resource(Le16(entry + 12), kRtIcon);
    if (data.empty()) continue;
    IconImage image;
    // An image that cannot be read is left out; the group's other sizes still serve.
    if (IsPng(data) ? DecodePng(data, image) : DecodeBitmap(data, image)) images.push_back(std::move(image));
  }
  std::stable_sort(images.begin(), images.end(), [](const IconImage& a, const IconImage& b) {
    return a.width * a.height > b.width * b.height;
  });
  return images;
}

}  // namespace win

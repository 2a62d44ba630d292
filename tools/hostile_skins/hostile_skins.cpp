/*
 * Builds the hostile skins as zips in memory. Each maker writes its layout through Window, which
 * wraps the given attributes and children in a Window root with an XML prologue. Skin then packs
 * the named files with MakeZip into a HostileSkin whose name carries the sizes for reports.
 * BlankPng encodes a one-bit grayscale PNG with libpng into a string, using AppendPng as its write
 * callback. The picture skins reuse one such encoding for all of their entries, while the sizes
 * passed to each maker set how hard the skin pushes the UI kit.
 */
#include "tools/hostile_skins/hostile_skins.h"

#include <png.h>

#include <map>
#include <vector>

#include "tools/zip_writer/zip_writer.h"

namespace testing_support {
namespace {

std::string Window(const std::string& attributes, const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Window " + attributes + ">" + inside + "</Window>";
}

HostileSkin Skin(std::string name, std::map<std::string, std::string> files) {
  return {std::move(name), MakeZip(files)};
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the output string passed to png_set_write_fn, and every chunk libpng emits
  // is appended to it.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::string BlankPng(int width, int height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Any libpng error jumps back here, for example a size libpng refuses; the partial output is
  // dropped and an empty string is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One bit per pixel, rounded up to whole bytes: a width of 10 gives 17 / 8 = 2 bytes. The zeroed
  // row is written for every line.
  std::vector<png_byte> row(static_cast<std::size_t>(width + 7) / 8, 0);
  for (int y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

HostileSkin FontTableSkin(int fonts) {
  std::string inside;
  for (int i = 0; i < fonts; ++i) inside += "<Font id=\"" + std::to_string(i) + "\"/>";
  // The label names the last id, fonts - 1; with fonts 0 it names -1, which no Font defines.
  inside += "<VerticalLayout><Label name=\"label\" text=\"x\" font=\"" + std::to_string(fonts - 1) + "\"/></VerticalLayout>";
  return Skin("fonts " + std::to_string(fonts), {{kHostileLayout, Window("size=\"200,100\"", inside)}});
}

HostileSkin PictureBombSkin(int pictures, int side) {
  std::map<std::string, std::string> files;
  // Encoded once and stored under every picture name, so the zip grows by one small entry per
  // picture while each decoded picture still costs side × side pixels.
  const std::string png = BlankPng(side, side);
  std::string inside = "<VerticalLayout>";
  for (int i = 0; i < pictures; ++i) {
    const std::string file = "img/bomb_" + std::to_string(i) + ".png";
    files[file] = png;
    inside += "<Label name=\"bomb_" + std::to_string(i) + "\" bkimage=\"" + file + "\"/>";
  }
  inside += "</VerticalLayout>";
  files[kHostileLayout] = Window("size=\"400,300\"", inside);
  return Skin(std::to_string(pictures) + " pictures of " + std::to_string(side) + " x " + std::to_string(side),
              std::move(files));
}

HostileSkin ManyAttributesSkin(int attributes) {
  std::string inside = "<VerticalLayout>";
  // Each ` a="1"` is 6 characters; the 64 leaves room for the surrounding tags.
  inside.reserve(static_cast<std::size_t>(attributes) * 6 + 64);
  inside += "<Control";
  for (int i = 0; i < attributes; ++i) inside += " a=\"1\"";
  inside += "/></VerticalLayout>";
  return Skin(std::to_string(attributes) + " attributes", {{kHostileLayout, Window("size=\"400,300\"", inside)}});
}

HostileSkin ManyControlsSkin(int controls) {
  std::string inside = "<VerticalLayout>";
  // Each `<Control/>` is 10 characters.
  inside.reserve(static_cast<std::size_t>(controls) * 10 + 64);
  for (int i = 0; i < controls; ++i) inside += "<Control/>";
  inside += "</VerticalLayout>";
  return Skin(std::to_string(controls) + " controls", {{kHostileLayout, Window("size=\"400,300\"", inside)}});
}

HostileSkin MissingNamesSkin(int entries, int missing) {
  std::map<std::string, std::string> files;
  // One-byte entries that are not valid PNGs; they only fill the zip with entries.
  for (int i = 0; i < entries; ++i) files["img/present_" + std::to_string(i) + ".png"] = "x";
  // Each button draws two pictures: its background and its normal image.
  std::string inside = "<VerticalLayout>";
  // Two names go to each button, so an odd count leaves the last name unused: missing 5 gives
  // buttons for 0–1 and 2–3, four names in all.
  for (int i = 0; i + 1 < missing; i += 2)
    inside += "<Button height=\"1\" bkimage=\"img/missing_" + std::to_string(i) + ".png\" normalimage=\"img/missing_" +
              std::to_string(i + 1) + ".png\"/>";
  inside += "</VerticalLayout>";
  files[kHostileLayout] = Window("size=\"400,300\"", inside);
  return Skin(std::to_string(missing) + " missing names in " + std::to_string(entries) + " entries", std::move(files));
}

HostileSkin OverflowSkin() {
  // The heavy children add up to more than 2^31 along the box: 16385 of
  // 65536 margin, 32768 height and 32768 child padding.
  std::string heavy;
  // Each heavy child costs 32768 + 65536 = 98304, and 16385 of them make 1610711040. The 16385
  // paddings between the box's 16386 children add 536903680, for 2147614720 in total, which is
  // 131072 past 2^31.
  for (int i = 0; i < 16385; ++i) heavy += "<Control height=\"32768\" padding=\"0,32768,0,32768\"/>";
  const std::string inside =
      "<VerticalLayout>"
      "<Progress name=\"bar\" height=\"20\" min=\"-1\" max=\"0\" value=\"2147483647\" foreimage=\"img/fore.png\"/>"
      "<VerticalLayout name=\"box\" childpadding=\"32768\"><Label name=\"sharer\"/>" +
      heavy + "</VerticalLayout></VerticalLayout>";
  // The caption's third number is the smallest int, so the caption reaches far past the 200-pixel
  // window.
  return Skin("overflow", {{kHostileLayout, Window("size=\"200,100\" caption=\"0,0,-2147483648,48\"", inside)},
                           {"img/fore.png", BlankPng(4, 4)}});
}

HostileSkin WindowSizeSkin(int width, int height) {
  const std::string size = std::to_string(width) + "," + std::to_string(height);
  return Skin("window of " + std::to_string(width) + " x " + std::to_string(height),
              {{kHostileLayout, Window("size=\"" + size + "\"", "<VerticalLayout bkcolor=\"#ff0080ff\"/>")}});
}

}  // namespace testing_support

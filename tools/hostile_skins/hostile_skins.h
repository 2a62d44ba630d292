// Skins made to hurt the UI kit, for the tests and the benchmark that show it
// holds: each is a zip in memory with one layout, kelvar_hostile.xml.
#pragma once
#include <string>

namespace testing_support {

inline constexpr const char* kHostileLayout = "kelvar_hostile.xml";

struct HostileSkin {
  std::string name;
  std::string zip;
};

// `fonts` Font elements with distinct ids, and a label that uses the last.
HostileSkin FontTableSkin(int fonts);
// `pictures` blank PNGs of `side` x `side` pixels (a few KB each), each the
// background of a label bomb_<i>.
HostileSkin PictureBombSkin(int pictures, int side);
// `controls` plain controls in one box.
HostileSkin ManyControlsSkin(int controls);
// One control of `attributes` attributes.
HostileSkin ManyAttributesSkin(int attributes);
// A zip of `entries` small files and a layout whose buttons name `missing`
// pictures that are not in it.
HostileSkin MissingNamesSkin(int entries, int missing);
// Numbers at the ends of their ranges: a progress bar whose value span
// passes the int range, a box whose children add up past it, a caption
// that reaches past the window.
HostileSkin OverflowSkin();
// A window of `width` x `height` pixels.
HostileSkin WindowSizeSkin(int width, int height);

// A PNG of `width` x `height` pixels, one bit each, all black: small on disk,
// four bytes a pixel decoded.
std::string BlankPng(int width, int height);

}  // namespace testing_support

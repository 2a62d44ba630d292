// The pictures of an icon group in the executable's resources, as a window's
// icon needs them (the images that LoadImageW would pick from).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win/types.h"

namespace win {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // row by row, not premultiplied
};

// Every image of icon group `id` of the running executable, largest first;
// empty when the executable has no such group or it cannot be read.
std::vector<IconImage> LoadIconGroupImages(UINT id);

}  // namespace win

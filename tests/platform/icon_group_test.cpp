// The icon group that the executable carries (the installer's icon, linked
// into this test program the same way): every size decoded, in order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/icon_group.h"

namespace {

struct Rgba {
  int a, r, g, b;
};

Rgba At(const win::IconImage& image, double fx, double fy) {
  const int x = static_cast<int>(fx * image.width);
  const int y = static_cast<int>(fy * image.height);
  const std::uint32_t p = image.argb[static_cast<std::size_t>(y) * image.width + x];
  return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
          static_cast<int>(p & 0xFF)};
}

class IconGroupTest : public testing::Test {
 protected:
  void TearDown() override { ::unsetenv("KELVARS_OMIT_RESOURCES"); }
};

TEST_F(IconGroupTest, EverySizeComesBackLargestFirstAndTheRightWayRound) {
  const auto images = win::LoadIconGroupImages(101);
  ASSERT_EQ(images.size(), 5u);
  const int sizes[] = {256, 128, 64, 48, 32};  // 256 is stored as PNG, the rest as bitmaps
  for (std::size_t i = 0; i < images.size(); ++i) {
    const win::IconImage& image = images[i];
    SCOPED_TRACE(sizes[i]);
    ASSERT_EQ(image.width, sizes[i]);
    ASSERT_EQ(image.height, sizes[i]);
    ASSERT_EQ(image.argb.size(), static_cast<std::size_t>(sizes[i] * sizes[i]));
    std::size_t opaque = 0;
    for (std::uint32_t p : image.argb) opaque += (p >> 24) == 0xFF;
    EXPECT_GT(opaque, image.argb.size() * 3 / 4);
    // Rounded corners are clear; the K's stem is white on the blue square.
    EXPECT_EQ(At(image, 0, 0).a, 0);
    const Rgba stem = At(image, 0.35, 0.5);
    EXPECT_EQ(stem.a, 255);
    EXPECT_GT(stem.r, 240);
    EXPECT_GT(stem.b, 240);
    // The square runs from blue at the top left to cyan at the bottom right:
    // a picture upside down or with red and blue swapped would not.
    const Rgba top_left = At(image, 0.15, 0.15);
    const Rgba bottom_right = At(image, 0.85, 0.85);
    EXPECT_EQ(top_left.a, 255);
    EXPECT_LT(top_left.r, 60);
    EXPECT_GT(top_left.b, 200);
    EXPECT_GT(bottom_right.g, top_left.g + 40);
    EXPECT_LT(bottom_right.b, top_left.b);
  }
}

TEST_F(IconGroupTest, MissingGroupOrImagesGiveWhatIsThere) {
  EXPECT_TRUE(win::LoadIconGroupImages(102).empty());
  EXPECT_TRUE(win::LoadIconGroupImages(0x10065).empty());  // not a resource number
  ::setenv("KELVARS_OMIT_RESOURCES", "#14/101", 1);
  EXPECT_TRUE(win::LoadIconGroupImages(101).empty());
  // A group whose 128-pixel image is gone still gives the other four.
  ::setenv("KELVARS_OMIT_RESOURCES", "#3/2", 1);
  const auto images = win::LoadIconGroupImages(101);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].width, 256);
  EXPECT_EQ(images[1].width, 64);
}

}  // namespace

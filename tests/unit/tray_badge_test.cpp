// The tray badge: its size, where it lands on the tray picture, and what it leaves untouched.
#include "app/tray/badge/tray_badge.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "app/tray/badge/render_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/png.hpp"

namespace palomire {
namespace {

// Pixels lie row by row, four bytes each. Widening y first keeps the product out of 32-bit
// arithmetic. There is no range check: x must be below the width and y below the height.
Rgba pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// A base whose every pixel differs, so that a misplaced or repeated blend shows.
Image patterned(std::uint32_t width, std::uint32_t height) {
  // The buffer starts empty and grows in row order, which gives width * height * 4 bytes, the size
  // that pixel() relies on. Alpha is 255 throughout.
  Image image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.rgba.insert(image.rgba.end(),
                        {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 7),
                         static_cast<std::uint8_t>(x + y), 255});
    }
  }
  return image;
}

TEST(TrayBadge, SizeIsSixTenthsOfTheWidthRoundedDown) {
  // Pairs of picture width and expected size: 32 * 0.6 = 19.2 gives 19, and 1 * 0.6 gives 0.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {32, 19}, {0, 0}, {1, 0}, {2, 1}, {5, 3}, {10, 6}, {16, 9}, {64, 38}, {100, 60}, {256, 153}};
  for (auto [width, size] : cases) EXPECT_EQ(tray_badge_size(width), size) << width;
}

// The tray's picture at every size it is offered in: the 32-pixel one as composed for the tray,
// the others the same mark with a badge drawn for their size, and the count legible at 16 pixels:
// the numeral is at least 7 rows of near-white on the red pill.
TEST(TrayBadge, PicturesAtEverySizeCarryABadgeDrawnForThatSize) {
  for (const std::int32_t count : {5, 42, 123, -1}) {
    SCOPED_TRACE(count);
    const TrayPictures pictures = tray_pictures(count, false);
    EXPECT_EQ(pictures.main, compose_tray_badge(base_tray_icon(), count, false));
    ASSERT_EQ(pictures.sizes.size(), std::size(kTrayPictureSizes));
    for (std::size_t i = 0; i < pictures.sizes.size(); ++i) {
      const std::uint32_t size = kTrayPictureSizes[i];
      const Image& picture = pictures.sizes[i];
      SCOPED_TRACE(size);
      ASSERT_EQ(picture.width, size);
      ASSERT_EQ(picture.height, size);
      // The badge's red pill in the bottom-right quarter; the top-left corner of the mark is
      // untouched where the badge leaves room for it.
      bool red = false;
      for (std::uint32_t y = size / 2; y < size; ++y)
        for (std::uint32_t x = size / 2; x < size; ++x) {
          const Rgba p = pixel(picture, x, y);
          red |= p.r > 200 && p.g < 100 && p.b < 100 && p.a > 200;
        }
      EXPECT_TRUE(red);
      if (size >= 22) {
        EXPECT_EQ(pixel(picture, size / 5, size / 5),
                  pixel(base_tray_icon_at(size), size / 5, size / 5));
      }
    }
  }
  EXPECT_EQ(scaled_tray_badge_size(16), 12u);
  EXPECT_EQ(scaled_tray_badge_size(22), 13u);
  EXPECT_EQ(scaled_tray_badge_size(32), 19u);
  EXPECT_EQ(scaled_tray_badge_size(64), 38u);
  EXPECT_EQ(scaled_tray_badge_size(8), 8u);

  for (const std::int32_t count : {5, 8, 42}) {
    Result<Image> badge = decode_png(render_badge(scaled_tray_badge_size(16), count, false));
    ASSERT_TRUE(badge);
    int numeral_rows = 0;
    for (std::uint32_t y = 0; y < badge->height; ++y) {
      bool white = false;
      for (std::uint32_t x = 0; x < badge->width; ++x) {
        const Rgba p = pixel(*badge, x, y);
        white |= p.a > 200 && p.g > 180 && p.b > 180;
      }
      numeral_rows += white ? 1 : 0;
    }
    EXPECT_GE(numeral_rows, 7) << count;
  }

  const TrayPictures plain = tray_pictures(0, false);
  EXPECT_EQ(plain.main, base_tray_icon());
  for (std::size_t i = 0; i < plain.sizes.size(); ++i)
    EXPECT_EQ(plain.sizes[i], base_tray_icon_at(kTrayPictureSizes[i]));
}

TEST(TrayBadge, BuiltInPictureIsThirtyTwoSquare) {
  const Image& base = base_tray_icon();
  EXPECT_EQ(base.width, 32u);
  EXPECT_EQ(base.height, 32u);
  // Equal addresses show that both calls return the same stored object.
  EXPECT_EQ(&base, &base_tray_icon());  // decoded once
}

// Which columns and rows of the 32 x 32 picture each badge width covers.
TEST(TrayBadge, BadgeCoversTheBottomRightCorner) {
  struct Case {
    std::int32_t count;
    std::uint32_t badge_width, badge_height, first_column, first_row;
  };
  // The first column and row follow from the badge size, as its right and bottom edges meet those
  // of the picture: for 7, 32 - 23 = 9 and 32 - 24 = 8.
  const std::vector<Case> cases = {
      {7, 23, 24, 9, 8}, {42, 25, 24, 7, 8}, {100, 30, 23, 2, 9}, {-1, 21, 21, 11, 11}};
  const Image base = patterned(32, 32);
  for (const Case& c : cases) {
    for (bool muted : {false, true}) {
      SCOPED_TRACE("count " + std::to_string(c.count) + (muted ? " muted" : ""));
      // Renders the badge a second time, apart from the composition, to have the source pixels to
      // compare with. The 19 is tray_badge_size(32), so it must change together with the picture
      // width.
      Result<Image> badge = decode_png(render_badge(19, c.count, muted));
      ASSERT_TRUE(badge);
      ASSERT_EQ(badge->width, c.badge_width);
      ASSERT_EQ(badge->height, c.badge_height);
      const Image composed = compose_tray_badge(base, c.count, muted);
      ASSERT_EQ(composed.width, 32u);
      ASSERT_EQ(composed.height, 32u);
      for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
          // Left of the first column or above the first row the picture must be unchanged. No test
          // for the far edges is needed, since the badge reaches them: 9 + 23 = 32.
          if (x < c.first_column || y < c.first_row) {
            ASSERT_EQ(pixel(composed, x, y), pixel(base, x, y)) << x << "," << y;
          } else {
            // Subtracting the corner turns picture coordinates into badge coordinates, and
            // blend_over then gives the exact expected result, including half-transparent edges.
            const Rgba top = pixel(*badge, x - c.first_column, y - c.first_row);
            ASSERT_EQ(pixel(composed, x, y), blend_over(pixel(base, x, y), top)) << x << "," << y;
          }
        }
      }
      // The pill really is there: three rows into it, above the numerals, it shows the fill.
      const Rgba fill = muted ? kBadgeFillMuted : kBadgeFill;
      // The pill begins after the margin inside the badge image, so the sample row is counted from
      // there. For 7 the sample column is 9 + 23 / 2 = 20.
      const auto margin = static_cast<std::uint32_t>(badge_layout(19, c.count).margin);
      const Rgba middle =
          pixel(composed, c.first_column + c.badge_width / 2, c.first_row + margin + 3);
      EXPECT_NEAR(middle.r, fill.r, 2);
      EXPECT_NEAR(middle.g, fill.g, 2);
    }
  }
}

TEST(TrayBadge, WideBadgeOnASmallPictureIsAnchoredTopLeftAndClipped) {
  Image canvas = patterned(6, 4);
  const Image badge = patterned(8, 5);
  blend_badge_into_corner(canvas, badge);
  // Opaque badge pixels replace: the canvas shows the badge's top-left 6 x 4 pixels.
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixel(canvas, x, y), pixel(badge, x, y));
  }
}

TEST(TrayBadge, TransparentBadgePixelsLeaveThePictureAlone) {
  Image canvas = patterned(5, 5);
  const Image before = canvas;
  // All 36 bytes are zero, so alpha is 0 everywhere. Were the blend to copy pixels without
  // weighing alpha, the corner of the canvas would turn to zeros.
  Image clear{3, 3, std::vector<std::uint8_t>(3 * 3 * 4, 0)};
  blend_badge_into_corner(canvas, clear);
  EXPECT_EQ(canvas, before);
}

// GoogleTest runs suites whose name ends in DeathTest before the others. The statement runs in a
// child process, so the exit does not end the test run.
TEST(TrayBadgeDeathTest, MisfittingPictureIsAnInternalError) {
  // A 32 x 32 picture needs 4096 bytes and this one has 10. The mismatch must end the process with
  // code 101 and the message on stderr.
  Image broken{32, 32, std::vector<std::uint8_t>(10, 0)};
  EXPECT_EXIT(compose_tray_badge(broken, 5, false), testing::ExitedWithCode(101),
              "palomire: Tray picture does not fit its canvas");
}

}  // namespace
}  // namespace palomire

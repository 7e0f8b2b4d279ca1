// The coverage rasteriser: exact area for straight edges, fractional placement, curves, and the
// coverage rule (absolute accumulated signed area capped at 1) where contours overlap.
#include <gtest/gtest.h>

#include <numeric>

#include "app/tray/badge/rasterizer.hpp"

namespace palomire {
namespace {

// Coordinates in 1/256 px: the rasteriser gets them at scale 1/256.
constexpr float kScale = 1.0f / 256.0f;
constexpr std::int32_t kUnit = 256;

Contour polygon(std::vector<FontPoint> points) {
  Contour contour{points.front(), {}};
  for (std::size_t i = 1; i < points.size(); ++i) {
    contour.segments.push_back({OutlineSegment::Kind::Line, {}, points[i]});
  }
  contour.segments.push_back({OutlineSegment::Kind::Line, {}, points.front()});
  return contour;
}

// A square in font units (y up) from (x0, y0) to (x1, y1), wound one way or the other.
Contour square(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool reversed) {
  if (reversed) return polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

float value_at(const Coverage& c, std::int32_t x, std::int32_t y) {
  if (x < c.left || y < c.top || x >= c.left + static_cast<std::int32_t>(c.width) ||
      y >= c.top + static_cast<std::int32_t>(c.height)) {
    return 0.0f;
  }
  return c.at(static_cast<std::uint32_t>(x - c.left), static_cast<std::uint32_t>(y - c.top));
}

float total(const Coverage& c) { return std::accumulate(c.values.begin(), c.values.end(), 0.0f); }

TEST(Rasterizer, SquareGetsExactAreaCoverage) {
  // From 0.25 to 2.75 px on both axes (y flipped by the origin at 3): edges 0.75, corners 0.5625.
  for (bool reversed : {false, true}) {
    const Outline outline = {
        square(kUnit / 4, kUnit / 4, kUnit * 11 / 4, kUnit * 11 / 4, reversed)};
    const Coverage c = rasterize_outline(outline, kScale, 0.0f, 3.0f);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.top, 0);
    EXPECT_EQ(c.width, 3u);
    EXPECT_EQ(c.height, 3u);
    const float want[3][3] = {
        {0.5625f, 0.75f, 0.5625f}, {0.75f, 1.0f, 0.75f}, {0.5625f, 0.75f, 0.5625f}};
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_NEAR(value_at(c, x, y), want[y][x], 1e-5) << x << "," << y;
    }
  }
}

TEST(Rasterizer, FractionalOriginIsNotSnapped) {
  // A one-pixel square placed at (10.5, 20.5) spreads over four pixels.
  const Outline outline = {square(0, 0, kUnit, kUnit, false)};
  const Coverage c = rasterize_outline(outline, kScale, 10.5f, 21.5f);
  for (auto [x, y] : {std::pair{10, 20}, {11, 20}, {10, 21}, {11, 21}}) {
    EXPECT_NEAR(value_at(c, x, y), 0.25f, 1e-5) << x << "," << y;
  }
  EXPECT_NEAR(total(c), 1.0f, 1e-5);
}

TEST(Rasterizer, SlantedEdgeSplitsPixelsByArea) {
  // A right triangle with legs of 4 px: area 8, and the pixels on the diagonal are half covered.
  const Outline outline = {polygon({{0, 0}, {4 * kUnit, 0}, {0, 4 * kUnit}})};
  const Coverage c = rasterize_outline(outline, kScale, 0.0f, 4.0f);
  EXPECT_NEAR(total(c), 8.0f, 1e-4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(value_at(c, i, i), 0.5f, 1e-5) << i;
  EXPECT_NEAR(value_at(c, 0, 3), 1.0f, 1e-5);
  EXPECT_NEAR(value_at(c, 3, 0), 0.0f, 1e-5);
}

TEST(Rasterizer, QuadraticCurveAreaWithinTolerance) {
  // The parabola from (0, 0) over the control (4, 8) to (8, 0) closes with its chord: the area is
  // 2/3 of base times height = 2/3 x 8 x 4 px. The chords run inside the convex arc and stray at
  // most 0.01 px from it, so at most 2/3 x 0.01 px x the arc's length (under 15 px) is lost.
  Contour arch{{0, 0},
               {{OutlineSegment::Kind::Quadratic, {4 * kUnit, 8 * kUnit}, {8 * kUnit, 0}},
                {OutlineSegment::Kind::Line, {}, {0, 0}}}};
  const Coverage c = rasterize_outline({arch}, kScale, 0.0f, 8.0f);
  const float area = 2.0f / 3.0f * 8.0f * 4.0f;
  EXPECT_LE(total(c), area + 1e-4f);
  EXPECT_GE(total(c), area - 2.0f / 3.0f * 0.01f * 15.0f);
  EXPECT_NEAR(value_at(c, 4, 6), 1.0f, 1e-5);  // under the crest
  EXPECT_NEAR(value_at(c, 4, 2), 0.0f, 1e-5);  // above the crest (the control point's box)
}

TEST(Rasterizer, OppositeContourCutsAHole) {
  const Outline outline = {square(0, 0, 6 * kUnit, 6 * kUnit, false),
                           square(2 * kUnit, 2 * kUnit, 4 * kUnit, 4 * kUnit, true)};
  const Coverage c = rasterize_outline(outline, kScale, 0.0f, 6.0f);
  EXPECT_NEAR(value_at(c, 2, 2), 0.0f, 1e-5);
  EXPECT_NEAR(value_at(c, 3, 3), 0.0f, 1e-5);
  EXPECT_NEAR(value_at(c, 1, 1), 1.0f, 1e-5);
  EXPECT_NEAR(total(c), 32.0f, 1e-4);
}

TEST(Rasterizer, OverlapAddsSignedAreaAndCapsAtOne) {
  // The same square twice: a winding-number fill would show the edge pixels at 0.5 (their true
  // covered area); the accumulated signed area is 2 x 0.5 = 1, and the inside 2, capped at 1.
  const Contour half_edges = square(kUnit / 2, kUnit / 2, kUnit * 5 / 2, kUnit * 5 / 2, false);
  const Coverage once = rasterize_outline({half_edges}, kScale, 0.0f, 3.0f);
  const Coverage twice = rasterize_outline({half_edges, half_edges}, kScale, 0.0f, 3.0f);
  EXPECT_NEAR(value_at(once, 1, 0), 0.5f, 1e-5);
  EXPECT_NEAR(value_at(twice, 1, 0), 1.0f, 1e-5);
  EXPECT_NEAR(value_at(twice, 0, 0), 0.5f, 1e-5);  // corner: 2 x 0.25
  EXPECT_NEAR(value_at(twice, 1, 1), 1.0f, 1e-5);
  // A self-crossing figure eight: both lobes count, whichever way they turn.
  const Outline bow = {polygon({{0, 0}, {2 * kUnit, 2 * kUnit}, {2 * kUnit, 0}, {0, 2 * kUnit}})};
  const Coverage crossed = rasterize_outline(bow, kScale, 0.0f, 2.0f);
  EXPECT_NEAR(total(crossed), 2.0f, 1e-4);
}

TEST(Rasterizer, EmptyOutlineGivesNoBox) {
  const Coverage c = rasterize_outline({}, kScale, 3.0f, 3.0f);
  EXPECT_EQ(c.width, 0u);
  EXPECT_TRUE(c.values.empty());
  // Scaled to nothing (size 0): a box of no pixels.
  const Coverage zero = rasterize_outline({square(0, 0, kUnit, kUnit, false)}, 0.0f, 3.0f, 3.0f);
  EXPECT_TRUE(zero.values.empty());
}

}  // namespace
}  // namespace palomire

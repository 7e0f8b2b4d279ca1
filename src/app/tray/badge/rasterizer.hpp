// The glyph coverage rasteriser: turns a placed outline into per-pixel area coverage by
// accumulating signed area, then taking its absolute value capped at 1.
#pragma once

#include <cstdint>
#include <vector>

#include "app/tray/badge/font.hpp"

namespace palomire {

// Coverage of the pixels of a box on the canvas: values[y * width + x] belongs to the canvas
// pixel (left + x, top + y) and lies in [0, 1].
struct Coverage {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> values;
  float at(std::uint32_t x, std::uint32_t y) const { return values[std::size_t{y} * width + x]; }
};

// Curves are flattened until no chord strays further than this from the true curve, in pixels.
inline constexpr float kFlatteningTolerance = 0.01f;

// Scales `outline` (font units, y up) by `scale` pixels per unit, turns it so that y grows
// downwards and puts its origin at the exact, fractional canvas position (origin_x, origin_y).
// The result covers the placed outline's pixel bounding box.
//
// Where contours overlap or cross, the signed areas simply add up: a pixel's coverage is
// |accumulated signed area| capped at 1, not the result of a winding-number fill rule.
Coverage rasterize_outline(const Outline& outline, float scale, float origin_x, float origin_y);

}  // namespace palomire

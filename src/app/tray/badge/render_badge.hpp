// The unread-count badge: a red (or, muted, grey) pill with the count in white numerals on a
// transparent background, returned as PNG bytes; and blend_over, the pixel compositing rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/image.hpp"

namespace palomire {

class Font;

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kBadgeFill{242, 60, 52, 255};
inline constexpr Rgba kBadgeFillMuted{136, 136, 136, 255};
inline constexpr Rgba kBadgeTextColour{255, 255, 255, 255};

// Source-over compositing of straight-alpha pixels, evaluated in 32-bit floats and truncated.
Rgba blend_over(Rgba bottom, Rgba top);

// Draws the badge and returns it as an 8-bit RGBA PNG. Pure and reentrant: the font is parsed
// from its constant bytes on every call. Internal errors (the built-in font does not parse, the
// canvas does not encode) end the program.
std::vector<std::uint8_t> render_badge(std::uint32_t size, std::int32_t count, bool muted);

// ---- the steps of render_badge, for the tests and the developer tools ---------------------------

// Sizes above this end the program: no caller asks for more than a tray picture's width, and the
// limit keeps the canvas allocation bounded.
inline constexpr std::uint32_t kMaxBadgeSize = 2048;

// "" for a negative count, the digits for 0 to 99, ".." and the last two digits from 100 up.
std::string badge_text(std::int32_t count);

struct BadgeLayout {
  std::string text;
  std::uint32_t scale = 0;      // pixel height of the ascender-to-descender range; 0 without text
  float unit_scale = 0;         // s: pixels per font unit
  std::int32_t text_width = 0;  // tw
  std::int32_t width = 0;       // W: the pill's box
  std::int32_t height = 0;      // H
  std::int32_t margin = 0;      // p: the box's top-left pixel is (p, p)
  std::int32_t radius = 0;      // r
  std::int32_t canvas_width = 0;
  std::int32_t canvas_height = 0;
  std::int32_t text_x = 0;  // x0
  std::int32_t text_y = 0;  // y0
  float baseline = 0;
};

// The geometry of the badge; parses the font when there is text.
BadgeLayout badge_layout(std::uint32_t size, std::int32_t count);

// render_badge before the PNG encoding.
Image render_badge_image(std::uint32_t size, std::int32_t count, bool muted);

}  // namespace palomire

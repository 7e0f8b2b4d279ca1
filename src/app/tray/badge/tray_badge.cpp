// The tray badge composition.
#include "app/tray/badge/tray_badge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/tray/base_tray_icon.hpp"
#include "base/fatal.hpp"
#include "base/png.hpp"

namespace palomire {
namespace {

// Turns an unread count into the tray's pictures. A badge size is derived from the picture width,
// render_badge draws the pill as PNG bytes, and the decoded badge is blended into the bottom-right
// corner of a copy of the plain picture. compose_tray_badge and tray_pictures share that path
// through compose_with_badge_size and differ in the badge size rule and in whether the result
// makes a last trip through PNG. The pixel helpers do no bounds checks, so the buffer size checks
// and the clipping in the blend loop have to come before them.
constexpr float kTrayBadgeFactor = 0.6f;

// Pixels are stored row by row, four bytes apiece with no row padding: in a 32-pixel-wide image
// (2, 1) starts at byte (1 * 32 + 2) * 4 = 136.
Rgba pixel_at(const Image& image, std::size_t x, std::size_t y) {
  const std::size_t i = (y * image.width + x) * 4;
  return Rgba{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

void set_pixel(Image& image, std::size_t x, std::size_t y, Rgba p) {
  const std::size_t i = (y * image.width + x) * 4;
  image.rgba[i] = p.r;
  image.rgba[i + 1] = p.g;
  image.rgba[i + 2] = p.b;
  image.rgba[i + 3] = p.a;
}

}  // namespace

// A width of 32 gives 19.2 and so 19; a width of 1 gives 0.6 and so 0. Converting a float outside
// the target's range is undefined behaviour, which is why both ends are handled before the cast.
std::uint32_t tray_badge_size(std::uint32_t tray_width) {
  const float size = std::floor(static_cast<float>(tray_width) * kTrayBadgeFactor);
  if (!(size > 0.0f)) return 0;  // also NaN
  if (size >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(size);
}

void blend_badge_into_corner(Image& canvas, const Image& badge) {
  // Signed 64-bit arithmetic lets the difference go below zero instead of wrapping. A 19-pixel
  // badge on a 32-pixel canvas starts at 13 and fills 13 to 31; a 20-pixel badge on a 16-pixel
  // canvas gives -4, is moved to 0, and the loop conditions cut off the rest.
  const std::int64_t x = std::max<std::int64_t>(std::int64_t{canvas.width} - badge.width, 0);
  const std::int64_t y = std::max<std::int64_t>(std::int64_t{canvas.height} - badge.height, 0);
  for (std::uint32_t j = 0; j < badge.height && y + j < canvas.height; ++j) {
    for (std::uint32_t i = 0; i < badge.width && x + i < canvas.width; ++i) {
      const auto cx = static_cast<std::size_t>(x + i);
      const auto cy = static_cast<std::size_t>(y + j);
      set_pixel(canvas, cx, cy, blend_over(pixel_at(canvas, cx, cy), pixel_at(badge, i, j)));
    }
  }
}

namespace {

// The 32-pixel picture travels as PNG bytes once more, as the tray receives it; the other sizes
// are offered as composed (the round trip changes no pixel and took most of their time).
enum class PngRoundTrip { Yes, No };

Image compose_with_badge_size(const Image& base, std::uint32_t badge_size, std::int32_t count,
                              bool muted, PngRoundTrip round_trip) {
  const std::vector<std::uint8_t> badge_png = render_badge(badge_size, count, muted);
  Result<Image> badge = decode_png(badge_png);
  if (!badge) fatal("Failed to decode the tray badge: " + badge.error_text());
  // Must precede the blend, which indexes both buffers by width and height alone.
  if (!base.pixels_match_size() || !badge->pixels_match_size())
    fatal("Tray picture does not fit its canvas");
  Image canvas = base;  // always a fresh copy: no trace of an earlier badge
  blend_badge_into_corner(canvas, *badge);
  if (round_trip == PngRoundTrip::No) return canvas;
  Result<std::vector<std::uint8_t>> png = encode_png(canvas);
  if (!png) fatal("PNG encode failed");
  Result<Image> composed = decode_png(*png);
  if (!composed) fatal("Failed to create Image from bytes");
  return std::move(*composed);
}

constexpr std::uint32_t kSmallestLegibleBadge = 12;

}  // namespace

Image compose_tray_badge(const Image& base, std::int32_t count, bool muted) {
  return compose_with_badge_size(base, tray_badge_size(base.width), count, muted,
                                 PngRoundTrip::Yes);
}

// Width 16 gives 9 by proportion and is raised to 12, while 24 keeps its 14. The inner min stops
// the badge from outgrowing the picture: at width 8 the result is 8, not 12.
std::uint32_t scaled_tray_badge_size(std::uint32_t tray_width) {
  return std::max(tray_badge_size(tray_width), std::min(tray_width, kSmallestLegibleBadge));
}

TrayPictures tray_pictures(std::int32_t count, bool muted) {
  TrayPictures pictures;
  pictures.main =
      count == 0 ? base_tray_icon() : compose_tray_badge(base_tray_icon(), count, muted);
  // The pictures are appended in the order of kTrayPictureSizes. Count 0 copies the plain picture
  // and renders no badge.
  for (std::uint32_t size : kTrayPictureSizes) {
    const Image& base = base_tray_icon_at(size);
    pictures.sizes.push_back(count == 0
                                 ? base
                                 : compose_with_badge_size(base, scaled_tray_badge_size(size),
                                                           count, muted, PngRoundTrip::No));
  }
  return pictures;
}

}  // namespace palomire

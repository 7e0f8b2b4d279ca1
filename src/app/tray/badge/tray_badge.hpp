// The tray badge: the unread badge drawn into the bottom-right corner of the tray picture.
#pragma once

#include <cstdint>
#include <vector>

#include "app/tray/badge/render_badge.hpp"
#include "base/image.hpp"

namespace palomire {

// The badge size for a tray picture `tray_width` pixels wide: floor(width x 0.6) in 32-bit floats
// (19 for the built-in 32-pixel picture).
std::uint32_t tray_badge_size(std::uint32_t tray_width);

// Draws `badge` over `canvas` with blend_over, its bottom-right corner on the canvas's (a badge
// larger than the canvas is anchored at the top-left instead and clipped).
void blend_badge_into_corner(Image& canvas, const Image& badge);

// The tray picture with the badge for `count` composed in, as the tray shows it: renders the
// badge at tray_badge_size, decodes it, blends it onto a fresh copy of `base`, then encodes and
// decodes the result once more, exactly as the picture travels to the tray. `count` must not be
// zero (zero shows the plain picture). Internal errors end the program.
Image compose_tray_badge(const Image& base, std::int32_t count, bool muted);

// The badge size for the tray's other sizes: the same proportion, but never below 12 pixels
// (the whole picture at 16 and less), so that the count stays legible on a 16-pixel panel.
std::uint32_t scaled_tray_badge_size(std::uint32_t tray_width);

// The tray's picture as it is offered to the desktop: `main` is the 32-pixel picture of
// compose_tray_badge (the plain base_tray_icon for count 0), `sizes` the same at every size of
// kTrayPictureSizes, each with a badge rendered for its size by render_badge.
struct TrayPictures {
  Image main;
  std::vector<Image> sizes;
};
TrayPictures tray_pictures(std::int32_t count, bool muted);

}  // namespace palomire

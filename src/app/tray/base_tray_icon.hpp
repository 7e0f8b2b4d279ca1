// BaseTrayIcon: the plain 32 x 32 tray picture, compiled into the program as a PNG file.
#pragma once

#include <cstdint>
#include <span>

#include "base/image.hpp"

namespace palomire {

// The PNG bytes of the tray picture.
std::span<const std::uint8_t> base_tray_icon_png();

// Any thread. Decoded once, on first use; the image lives until the process ends. A picture that
// does not decode is an internal error that ends the program ("Failed to load base tray icon").
const Image& base_tray_icon();

// The sizes, besides 32, at which the tray offers its picture: what panels draw at (16 to 64
// pixels) and twice those for scaled screens, largest last.
inline constexpr std::uint32_t kTrayPictureSizes[] = {16, 22, 24, 44, 48, 64, 96, 128};

// Any thread. The same mark drawn at `size` pixels (one of kTrayPictureSizes, or 32 for
// base_tray_icon()), decoded once. Another size is an internal error.
const Image& base_tray_icon_at(std::uint32_t size);

}  // namespace palomire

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

}  // namespace palomire

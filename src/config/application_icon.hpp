// The application icon at 32 pixels, compiled into the program: the Linux default window icon.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/image.hpp"
#include "base/result.hpp"

namespace palomire {

// The PNG bytes of icons/32x32.png.
std::span<const std::uint8_t> application_icon_png();

// Decodes the icon anew on each call; the error says why it failed (for the start-up warning).
Result<Image> load_application_icon();

// load_application_icon without the reason; none when the icon does not decode.
std::optional<Image> application_icon_image();

}  // namespace palomire

// Image: an RGBA picture in memory, the currency between the PNG codec, the badge drawing and the
// shell's icon operations.
#pragma once

#include <cstdint>
#include <vector>

namespace palomire {

// An RGBA picture, 8 bits per channel, straight (not premultiplied) alpha, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

}  // namespace palomire

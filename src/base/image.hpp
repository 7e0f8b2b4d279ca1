// Image: an RGBA picture in memory, the currency between the PNG codec, the badge drawing and the
// shell's icon operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace palomire {

// An RGBA picture, 8 bits per channel, straight (not premultiplied) alpha, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // Whether `rgba` holds exactly width x height pixels of 4 bytes; a size too large for memory
  // never matches.
  bool pixels_match_size() const {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    return pixels <= std::numeric_limits<std::size_t>::max() / 4 && rgba.size() == pixels * 4;
  }
  bool operator==(const Image&) const = default;
};

}  // namespace palomire

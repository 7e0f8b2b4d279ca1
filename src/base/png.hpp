// PNG codec over libspng: 8-bit RGBA images to PNG file bytes and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/image.hpp"
#include "base/result.hpp"

namespace palomire {

// Encodes as colour type 6 (RGBA), bit depth 8, not interlaced, tuned for speed on small
// flat-coloured pictures (badges, icons). Fails when the pixel buffer does not hold exactly
// width x height x 4 bytes or the picture is empty.
Result<std::vector<std::uint8_t>> encode_png(const Image& image);

// Decodes any PNG into 8-bit RGBA (palette, grey and 16-bit pictures are converted; a tRNS chunk
// becomes alpha). No gamma or colour-space correction: an RGBA8 file gives back exactly its bytes.
// Pictures wider or taller than kMaxPngSide are refused, so a hostile header cannot make us
// allocate gigabytes.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

inline constexpr std::uint32_t kMaxPngSide = 16384;

// The checks both codecs make before encoding, with their texts.
inline Result<void> check_png_encodable(const Image& image) {
  if (image.width == 0 || image.height == 0) return fail("PNG encode: empty image");
  if (image.width > kMaxPngSide || image.height > kMaxPngSide)
    return fail("PNG encode: image too large");
  if (!image.pixels_match_size())
    return fail("PNG encode: pixel buffer holds " + std::to_string(image.rgba.size()) +
                " bytes, expected " + std::to_string(std::size_t{image.width} * image.height * 4));
  return ok();
}

}  // namespace palomire

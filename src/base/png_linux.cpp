// PNG codec over libspng (https://libspng.org/docs/).
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/png.hpp"

namespace palomire {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

struct BufferDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::string spng_text(const char* what, int code) {
  return std::string(what) + ": " + spng_strerror(code);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  if (auto encodable = check_png_encodable(image); !encodable)
    return std::unexpected(encodable.error());
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail("PNG encode: out of memory");
  if (int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1)) {
    return fail(spng_text("PNG encode", rc));
  }
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.compression_method = 0;
  ihdr.filter_method = 0;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return fail(spng_text("PNG encode", rc));
  // Our pictures are small and flat-coloured: unfiltered rows at the fastest level both encode
  // several times faster and come out smaller than adaptive filtering at the default level.
  if (int rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING)) {
    return fail(spng_text("PNG encode", rc));
  }
  if (int rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1)) {
    return fail(spng_text("PNG encode", rc));
  }
  // Setting up zlib's full-size state costs more than compressing a badge; a 4 KiB window and a
  // smaller hash do as well on pictures this small.
  constexpr std::size_t kSmallPicture = 64UL * 1024;
  if (image.rgba.size() <= kSmallPicture) {
    if (int rc = spng_set_option(ctx.get(), SPNG_IMG_WINDOW_BITS, 12)) {
      return fail(spng_text("PNG encode", rc));
    }
    if (int rc = spng_set_option(ctx.get(), SPNG_IMG_MEM_LEVEL, 4)) {
      return fail(spng_text("PNG encode", rc));
    }
  }
  // spng reads the pixels without writing them, despite the non-const parameter.
  void* pixels = const_cast<std::uint8_t*>(image.rgba.data());
  if (int rc = spng_encode_image(ctx.get(), pixels, image.rgba.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE)) {
    return fail(spng_text("PNG encode", rc));
  }
  std::size_t length = 0;
  int rc = 0;
  std::unique_ptr<void, BufferDeleter> buffer(spng_get_png_buffer(ctx.get(), &length, &rc));
  if (!buffer) return fail(spng_text("PNG encode", rc));
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("PNG decode: no data");
  Context ctx(spng_ctx_new(0));
  if (!ctx) return fail("PNG decode: out of memory");
  if (int rc = spng_set_image_limits(ctx.get(), kMaxPngSide, kMaxPngSide)) {
    return fail(spng_text("PNG decode", rc));
  }
  // Ancillary chunks are skipped by us anyway; cap what a file can make spng hold in memory.
  constexpr std::size_t kChunkLimit = 64u << 20;
  if (int rc = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit)) {
    return fail(spng_text("PNG decode", rc));
  }
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) {
    return fail(spng_text("PNG decode", rc));
  }
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(spng_text("PNG decode", rc));
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) {
    return fail(spng_text("PNG decode", rc));
  }
  Image image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  if (size != std::size_t{ihdr.width} * ihdr.height * 4) return fail("PNG decode: bad image size");
  image.rgba.resize(size);
  if (int rc =
          spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return fail(spng_text("PNG decode", rc));
  }
  return image;
}

}  // namespace palomire

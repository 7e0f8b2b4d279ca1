// BaseTrayIcon, decoded once from the embedded PNG (cmake/icons.cmake).
#include "app/tray/base_tray_icon.hpp"

#include <iterator>
#include <vector>

#include "base/fatal.hpp"
#include "base/png.hpp"

namespace palomire {

// Gives access to the plain tray pictures compiled into the program. The byte arrays are defined
// elsewhere and declared here; the accessors decode them on first use into function-local statics
// and then hand out references to the same images. The 32-pixel picture has its own accessor, and
// the other sizes are decoded together in the order of kTrayPictureSizes. A new size therefore
// needs an entry in that list, a declaration and a case in the switch.
extern const std::uint8_t kBaseTrayIconPng[];
extern const std::size_t kBaseTrayIconPngSize;
// Token pasting builds both names from the number: 16 declares kTrayIcon16Png and
// kTrayIcon16PngSize.
#define PALOMIRE_TRAY_PICTURE(size)                 \
  extern const std::uint8_t kTrayIcon##size##Png[]; \
  extern const std::size_t kTrayIcon##size##PngSize;
PALOMIRE_TRAY_PICTURE(16)
PALOMIRE_TRAY_PICTURE(22)
PALOMIRE_TRAY_PICTURE(24)
PALOMIRE_TRAY_PICTURE(44)
PALOMIRE_TRAY_PICTURE(48)
PALOMIRE_TRAY_PICTURE(64)
PALOMIRE_TRAY_PICTURE(96)
PALOMIRE_TRAY_PICTURE(128)
#undef PALOMIRE_TRAY_PICTURE

namespace {

std::span<const std::uint8_t> tray_picture_png(std::uint32_t size) {
  switch (size) {
    case 16:
      return {kTrayIcon16Png, kTrayIcon16PngSize};
    case 22:
      return {kTrayIcon22Png, kTrayIcon22PngSize};
    case 24:
      return {kTrayIcon24Png, kTrayIcon24PngSize};
    case 44:
      return {kTrayIcon44Png, kTrayIcon44PngSize};
    case 48:
      return {kTrayIcon48Png, kTrayIcon48PngSize};
    case 64:
      return {kTrayIcon64Png, kTrayIcon64PngSize};
    case 96:
      return {kTrayIcon96Png, kTrayIcon96PngSize};
    case 128:
      return {kTrayIcon128Png, kTrayIcon128PngSize};
    // A size without a case yields an empty span, which holds no picture for the caller to decode.
    default:
      return {};
  }
}

}  // namespace

std::span<const std::uint8_t> base_tray_icon_png() {
  return {kBaseTrayIconPng, kBaseTrayIconPngSize};
}

const Image& base_tray_icon() {
  // A function-local static: thread-safe one-time decoding, whichever caller comes first.
  static const Image kImage = [] {
    Result<Image> image = decode_png(base_tray_icon_png());
    if (!image) fatal("Failed to load base tray icon");
    return std::move(*image);
  }();
  return kImage;
}

}  // namespace palomire

namespace palomire {

const Image& base_tray_icon_at(std::uint32_t size) {
  // 32 is not in kTrayPictureSizes, so it has to be answered before the search below.
  if (size == 32) return base_tray_icon();
  // The first request for a size other than 32 decodes the whole list. The vector is const
  // afterwards, so references into it stay valid.
  static const std::vector<Image> kImages = [] {
    std::vector<Image> images;
    for (std::uint32_t s : kTrayPictureSizes) {
      Result<Image> image = decode_png(tray_picture_png(s));
      // Checking the dimensions catches a picture embedded under the wrong size, which would
      // decode without complaint.
      if (!image || image->width != s || image->height != s) fatal("Failed to load base tray icon");
      images.push_back(std::move(*image));
    }
    return images;
  }();
  // Index i means the same size in both sequences because kImages was filled by walking this
  // array.
  for (std::size_t i = 0; i < std::size(kTrayPictureSizes); ++i)
    if (kTrayPictureSizes[i] == size) return kImages[i];
  fatal("Failed to load base tray icon");
}

}  // namespace palomire

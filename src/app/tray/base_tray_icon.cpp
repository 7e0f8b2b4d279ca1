// BaseTrayIcon, decoded once from the embedded PNG (cmake/icons.cmake).
#include "app/tray/base_tray_icon.hpp"

#include "base/fatal.hpp"
#include "base/png.hpp"

namespace palomire {

extern const std::uint8_t kBaseTrayIconPng[];
extern const std::size_t kBaseTrayIconPngSize;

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

// The embedded application icon (cmake/icons.cmake).
#include "config/application_icon.hpp"

#include "base/png.hpp"

namespace palomire {

// Exposes the embedded PNG as a span that copies nothing and decodes it on request;
// application_icon_image goes through load_application_icon, turning a failure into an empty
// optional.
extern const std::uint8_t kApplicationIconPng[];
extern const std::size_t kApplicationIconPngSize;

std::span<const std::uint8_t> application_icon_png() {
  return {kApplicationIconPng, kApplicationIconPngSize};
}

Result<Image> load_application_icon() { return decode_png(application_icon_png()); }

std::optional<Image> application_icon_image() {
  Result<Image> image = load_application_icon();
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace palomire

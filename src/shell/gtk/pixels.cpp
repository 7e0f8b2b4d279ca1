// Picture conversions for GDK and the D-Bus desktop protocols.
#include "shell/gtk/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace palomire {

// Converts pictures between packed RGBA bytes, the ARGB byte order used for tray icons, and
// GdkPixbuf. The validity test here guards the way into a pixbuf, so a malformed picture yields an
// empty pointer instead of a read past its bytes. draw_overlay builds on the two pixbuf
// conversions: both pictures go in, GdkPixbuf scales and blends them, and the canvas comes back as
// a new Image.
bool image_is_valid(const Image& image) {
  return image.width > 0 && image.height > 0 && image.pixels_match_size();
}

std::vector<std::uint8_t> to_argb_network_order(const Image& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  // The bound leaves out an incomplete last pixel: with 10 bytes, i = 0 and i = 4 are converted
  // and the last two output bytes stay 0.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i + 0];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image) {
  if (!image_is_valid(image)) return {};
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return {};
  // GdkPixbuf may pad its rows, so the stride can exceed width * 4 and one copy of the whole block
  // would shear the picture.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(pixels + static_cast<std::size_t>(stride) * y, image.rgba.data() + row * y, row);
  return pixbuf;
}

Image from_pixbuf(GdkPixbuf* pixbuf) {
  Image image;
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return image;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guint8* p = pixels + static_cast<std::size_t>(stride) * y + std::size_t(x) * channels;
      std::uint8_t* d = &image.rgba[(std::size_t(y) * width + x) * 4];
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
      // Without an alpha channel p[3] would be the next pixel's red, so the pixel is made opaque.
      d[3] = channels == 4 ? p[3] : 255;
    }
  }
  return image;
}

Image scaled(const Image& image, int width, int height) {
  auto pixbuf = to_pixbuf(image);
  if (!pixbuf || width < 1 || height < 1) return image;
  GObjectPtr<GdkPixbuf> out = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_HYPER));
  return out ? from_pixbuf(out.get()) : image;
}

Image draw_overlay(const std::optional<Image>& base, const Image& overlay) {
  if (!base || !image_is_valid(*base)) return overlay;
  auto canvas = to_pixbuf(*base);
  auto top = to_pixbuf(overlay);
  if (!canvas || !top) return *base;
  const double box_w = base->width * 5.0 / 8.0;
  const double box_h = base->height * 5.0 / 8.0;
  // The smaller ratio keeps the overlay's shape: a 32x32 overlay on a 64x64 icon has a 40x40 box,
  // scale 1.25, and lands at x = y = 24.
  const double scale = std::min(box_w / overlay.width, box_h / overlay.height);
  // A very thin overlay could round to 0: 1x100 on a 16x16 icon scales by 0.1, so its width is
  // raised to 1.
  const int w = std::max(1, static_cast<int>(std::lround(overlay.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(overlay.height * scale)));
  const int x = static_cast<int>(base->width) - w;
  const int y = static_cast<int>(base->height) - h;
  gdk_pixbuf_composite(top.get(), canvas.get(), x, y, w, h, x, y, double(w) / overlay.width,
                       double(h) / overlay.height, GDK_INTERP_BILINEAR, 255);
  return from_pixbuf(canvas.get());
}

}  // namespace palomire

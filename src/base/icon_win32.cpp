// HICON <-> RGBA through device-independent bitmaps.
#include "base/icon_win32.hpp"

#include <string>

namespace palomire {
namespace {

BITMAPINFO top_down_32bit(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A bitmap's pixels as 32-bit blue-green-red-x, `height` rows from the top.
bool read_bits(HBITMAP bitmap, LONG width, LONG height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info = top_down_32bit(width, height);
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return false;
  const int rows =
      ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return rows == height;
}

}  // namespace

Result<HICON> icon_from_image(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096)
    return fail("icon size out of range");
  if (!image.pixels_match_size()) return fail("icon pixels do not match the icon size");
  const LONG width = static_cast<LONG>(image.width);
  const LONG height = static_cast<LONG>(image.height);
  BITMAPINFO info = top_down_32bit(width, height);
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (screen) ::ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return fail("cannot create the icon bitmap");
  auto* bgra = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    bgra[i] = image.rgba[i + 2];
    bgra[i + 1] = image.rgba[i + 1];
    bgra[i + 2] = image.rgba[i];
    bgra[i + 3] = image.rgba[i + 3];
  }
  // An all-zero mask: with a 32-bit colour bitmap the alpha channel alone decides.
  std::vector<std::uint8_t> mask_bits(
      static_cast<std::size_t>((width + 15) / 16 * 2) * static_cast<std::size_t>(height), 0);
  HBITMAP mask = ::CreateBitmap(width, height, 1, 1, mask_bits.data());
  if (mask == nullptr) {
    ::DeleteObject(colour);
    return fail("cannot create the icon mask");
  }
  ICONINFO icon_info{};
  icon_info.fIcon = TRUE;
  icon_info.hbmColor = colour;
  icon_info.hbmMask = mask;
  HICON icon = ::CreateIconIndirect(&icon_info);
  // The icon holds copies of both bitmaps.
  ::DeleteObject(colour);
  ::DeleteObject(mask);
  if (icon == nullptr) {
    return fail("CreateIconIndirect failed (error " + std::to_string(::GetLastError()) + ")");
  }
  return icon;
}

Result<Image> image_from_icon(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return fail("the icon's bitmaps cannot be read");
  struct Bitmaps {
    ICONINFO& info;
    ~Bitmaps() {
      if (info.hbmColor) ::DeleteObject(info.hbmColor);
      if (info.hbmMask) ::DeleteObject(info.hbmMask);
    }
  } owned{info};
  if (info.hbmColor == nullptr) return fail("monochrome icons are not supported");
  BITMAP colour{};
  if (::GetObjectW(info.hbmColor, sizeof colour, &colour) == 0 || colour.bmWidth <= 0 ||
      colour.bmHeight <= 0) {
    return fail("the icon's colour bitmap cannot be read");
  }
  const LONG width = colour.bmWidth;
  const LONG height = colour.bmHeight;
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  if (!read_bits(info.hbmColor, width, height, image.rgba))
    return fail("the icon's colour bitmap cannot be read");
  bool any_alpha = false;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) any_alpha = any_alpha || image.rgba[i];
  if (!any_alpha && info.hbmMask) {
    std::vector<std::uint8_t> mask;
    if (!read_bits(info.hbmMask, width, height, mask))
      return fail("the icon's mask bitmap cannot be read");
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      const bool transparent = mask[i] != 0 || mask[i + 1] != 0 || mask[i + 2] != 0;
      image.rgba[i + 3] = transparent ? 0 : 255;
    }
  }
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

}  // namespace palomire

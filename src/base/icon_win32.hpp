// Icons on Windows: an HICON made from an RGBA picture (32-bit colour with alpha) and the pixels
// read back from one. Included by Windows sources only.
#pragma once

#include <windows.h>

#include "base/image.hpp"
#include "base/result.hpp"

namespace palomire {

// A 32-bit icon whose colour bitmap holds the picture's pixels with their alpha, and an all-zero
// mask (the alpha decides). The caller owns the handle (DestroyIcon).
Result<HICON> icon_from_image(const Image& image);

// The icon's pixels as RGBA: the colour bitmap read as blue-green-red-alpha, the alpha taken from
// the mask (255 where the mask is 0, else 0) when every pixel's alpha is 0, then red and blue
// swapped. Fails with "monochrome icons are not supported" for an icon without colour bitmap.
Result<Image> image_from_icon(HICON icon);

// Owns an HICON.
class IconHandle {
 public:
  IconHandle() = default;
  explicit IconHandle(HICON icon) : m_icon(icon) {}
  IconHandle(IconHandle&& other) noexcept : m_icon(other.release()) {}
  IconHandle& operator=(IconHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  ~IconHandle() { reset(); }
  HICON get() const { return m_icon; }
  HICON release() {
    HICON icon = m_icon;
    m_icon = nullptr;
    return icon;
  }
  void reset(HICON icon = nullptr) {
    if (m_icon) ::DestroyIcon(m_icon);
    m_icon = icon;
  }

 private:
  HICON m_icon = nullptr;
};

}  // namespace palomire

// Picture conversions between the shell's RGBA Image and what GDK and the D-Bus desktop protocols
// take, and the badge drawn over a window icon.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/image.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace palomire {

// A well-formed picture: both sides at least 1 pixel and exactly 4 bytes per pixel.
bool image_is_valid(const Image& image);

// ARGB32 in network byte order (bytes A, R, G, B per pixel, straight alpha): the pixel layout of
// the StatusNotifierItem IconPixmap.
std::vector<std::uint8_t> to_argb_network_order(const Image& image);

// A pixbuf holding a copy of the pixels (GdkPixbuf is straight-alpha RGBA too).
GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image);
Image from_pixbuf(GdkPixbuf* pixbuf);

// The window icon with `overlay` drawn over its bottom-right corner, scaled to fit 5/8 of the
// icon's sides (the proportion a taskbar gives an overlay). Without a base icon the overlay
// stands alone.
Image draw_overlay(const std::optional<Image>& base, const Image& overlay);

// The picture scaled to `width` x `height` pixels (GDK's best filter).
Image scaled(const Image& image, int width, int height);

}  // namespace palomire

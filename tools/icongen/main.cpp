// icongen: draws the application mark, a white speech bubble with three typing dots on an opaque
// blue square with rounded, transparent corners, and writes every icon file the program ships.
//
//   icongen OUT_DIR   writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns, tray.png,
//                     tray-N.png (the tray's other sizes), hicolor/NxN.png (16 to 512 pixels) and
//                     hicolor/scalable.svg for the desktop's icon theme
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.hpp"

namespace {

using palomire::Image;

struct Colour {
  float r, g, b;
};
constexpr Colour kBlue{37, 99, 235};
constexpr Colour kWhite{255, 255, 255};

// Shapes in unit coordinates: (0, 0) is the top-left corner of the icon, (1, 1) the bottom-right.
bool in_rounded_rect(float x, float y, float left, float top, float right, float bottom,
                     float radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const float cx = std::fmin(std::fmax(x, left + radius), right - radius);
  const float cy = std::fmin(std::fmax(y, top + radius), bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool in_circle(float x, float y, float cx, float cy, float radius) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

float edge(float ax, float ay, float bx, float by, float x, float y) {
  return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
}

bool in_triangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
  const float e0 = edge(ax, ay, bx, by, x, y);
  const float e1 = edge(bx, by, cx, cy, x, y);
  const float e2 = edge(cx, cy, ax, ay, x, y);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// What one sample point shows: nothing (outside the square), blue or white.
enum class Paint { None, Blue, White };

Paint paint_at(float x, float y) {
  if (!in_rounded_rect(x, y, 0, 0, 1, 1, 0.22f)) return Paint::None;
  const bool body = in_rounded_rect(x, y, 0.17f, 0.22f, 0.83f, 0.68f, 0.15f);
  const bool tail = in_triangle(x, y, 0.30f, 0.60f, 0.50f, 0.60f, 0.24f, 0.83f);
  if (!body && !tail) return Paint::Blue;
  for (float dot_x : {0.34f, 0.50f, 0.66f}) {
    if (in_circle(x, y, dot_x, 0.45f, 0.058f)) return Paint::Blue;
  }
  return Paint::White;
}

// Up to 16 x 16 samples per pixel (fewer for the large pictures, whose pixels are small against the
// shapes), averaged with straight alpha.
Image draw_mark(std::uint32_t size) {
  const int kSamples = size <= 64 ? 16 : size <= 256 ? 8 : 4;
  Image image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      float r = 0, g = 0, b = 0;
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (static_cast<float>(px) +
                           (static_cast<float>(sx) + 0.5f) / static_cast<float>(kSamples)) /
                          static_cast<float>(size);
          const float y = (static_cast<float>(py) +
                           (static_cast<float>(sy) + 0.5f) / static_cast<float>(kSamples)) /
                          static_cast<float>(size);
          const Paint paint = paint_at(x, y);
          if (paint == Paint::None) continue;
          const Colour c = paint == Paint::White ? kWhite : kBlue;
          r += c.r;
          g += c.g;
          b += c.b;
          ++covered;
        }
      }
      std::uint8_t* out = &image.rgba[(std::size_t{py} * size + px) * 4];
      if (covered == 0) continue;  // transparent black
      out[0] = static_cast<std::uint8_t>(std::lround(r / static_cast<float>(covered)));
      out[1] = static_cast<std::uint8_t>(std::lround(g / static_cast<float>(covered)));
      out[2] = static_cast<std::uint8_t>(std::lround(b / static_cast<float>(covered)));
      out[3] = static_cast<std::uint8_t>(std::lround(255.0f * static_cast<float>(covered) /
                                                     static_cast<float>(kSamples * kSamples)));
    }
  }
  return image;
}

std::vector<std::uint8_t> png_of(std::uint32_t size) {
  palomire::Result<std::vector<std::uint8_t>> png = palomire::encode_png(draw_mark(size));
  if (!png) {
    std::fprintf(stderr, "icongen: %s\n", png.error_text().c_str());
    std::exit(1);
  }
  return std::move(*png);
}

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ICO with PNG-compressed entries: ICONDIR, one ICONDIRENTRY per picture, then the PNG files.
std::vector<std::uint8_t> make_ico(const std::vector<std::uint32_t>& sizes) {
  std::vector<std::vector<std::uint8_t>> pngs;
  for (std::uint32_t size : sizes) pngs.push_back(png_of(size));
  std::vector<std::uint8_t> out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // type: icon
  put_le16(out, static_cast<std::uint32_t>(sizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint8_t side = sizes[i] >= 256 ? 0 : static_cast<std::uint8_t>(sizes[i]);
    out.push_back(side);  // width, 0 meaning 256
    out.push_back(side);  // height
    out.push_back(0);     // no palette
    out.push_back(0);     // reserved
    put_le16(out, 1);     // colour planes
    put_le16(out, 32);    // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

// ICNS with PNG entries: "icns", total length, then (type, length including the 8-byte header,
// PNG data) per entry.
std::vector<std::uint8_t> make_icns() {
  const std::vector<std::pair<std::string, std::uint32_t>> entries = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},   {"ic07", 128},
      {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024},
  };
  std::vector<std::uint8_t> body;
  for (const auto& [type, size] : entries) {
    const std::vector<std::uint8_t> png = png_of(size);
    body.insert(body.end(), type.begin(), type.end());
    put_be32(body, static_cast<std::uint32_t>(png.size()) + 8);
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> out = {'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size()) + 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The same shapes as paint_at, in the unit square scaled to 512.
std::string scalable_svg() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 1 1">
  <rect x="0" y="0" width="1" height="1" rx="0.22" fill="#2563eb"/>
  <rect x="0.17" y="0.22" width="0.66" height="0.46" rx="0.15" fill="#ffffff"/>
  <path d="M0.30 0.60 L0.50 0.60 L0.24 0.83 Z" fill="#ffffff"/>
  <circle cx="0.34" cy="0.45" r="0.058" fill="#2563eb"/>
  <circle cx="0.50" cy="0.45" r="0.058" fill="#2563eb"/>
  <circle cx="0.66" cy="0.45" r="0.058" fill="#2563eb"/>
</svg>
)";
}

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "icongen: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: icongen OUT_DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = true;
  ok &= write(dir / "32x32.png", png_of(32));
  ok &= write(dir / "128x128.png", png_of(128));
  ok &= write(dir / "128x128@2x.png", png_of(256));
  ok &= write(dir / "icon.ico", make_ico({16, 24, 32, 48, 64, 256}));
  ok &= write(dir / "icon.icns", make_icns());
  // The tray shows the mark itself; the unread badge is drawn over its bottom-right corner.
  ok &= write(dir / "tray.png", png_of(32));
  // The tray offers the picture at the sizes panels use and twice those for scaled screens.
  for (std::uint32_t size : {16u, 22u, 24u, 44u, 48u, 64u, 96u, 128u})
    ok &= write(dir / ("tray-" + std::to_string(size) + ".png"), png_of(size));
  // The desktop's icon theme: every size it looks for, and one that scales.
  std::filesystem::create_directories(dir / "hicolor", ec);
  for (std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const std::string side = std::to_string(size);
    ok &= write(dir / "hicolor" / (side + "x" + side + ".png"), png_of(size));
  }
  const std::string svg = scalable_svg();
  ok &= write(dir / "hicolor" / "scalable.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
  return ok ? 0 : 1;
}

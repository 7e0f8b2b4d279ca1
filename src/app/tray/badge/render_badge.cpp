// The badge renderer. Built with -ffp-contract=off: every float expression here is evaluated as
// written, so the pixels are the same on every instruction set.
#include "app/tray/badge/render_badge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "app/tray/badge/font.hpp"
#include "app/tray/badge/rasterizer.hpp"
#include "base/fatal.hpp"
#include "base/png.hpp"

namespace palomire {
namespace {

constexpr float kShortTextFactor = 0.9f;  // one or two characters
constexpr float kLongTextFactor = 0.75f;  // "..NN"
constexpr float kBlurSigma = 0.75f;
constexpr std::size_t kBlurRadius = 2;  // ceil(2 sigma)

[[noreturn]] void invalid_font() { fatal("Invalid font"); }

Font open_badge_font() {
  Result<Font> font = Font::open(badge_font_bytes());
  if (!font) invalid_font();
  return std::move(*font);
}

std::int32_t advance_of(const Font& font, char character) {
  Result<std::int32_t> advance =
      font.advance_width(font.glyph_index(static_cast<unsigned char>(character)));
  if (!advance) invalid_font();
  return *advance;
}

BadgeLayout layout_for(std::uint32_t size, std::string text, const Font* font) {
  if (size > kMaxBadgeSize) fatal("Badge size " + std::to_string(size) + " is too large");
  BadgeLayout layout;
  layout.text = std::move(text);
  const auto size_i = static_cast<std::int32_t>(size);
  // Callers pass a font exactly when there is text to draw.
  if (font == nullptr) {
    layout.width = layout.height = size_i;
    layout.margin = 1;
  } else {
    const float factor = layout.text.size() < 3 ? kShortTextFactor : kLongTextFactor;
    layout.scale = static_cast<std::uint32_t>(std::ceil(static_cast<float>(size) * factor));
    // The scale spans ascender to descender, not the em square.
    const std::int32_t range = font->ascender() - font->descender();
    layout.unit_scale = static_cast<float>(layout.scale) / static_cast<float>(range);
    float advance_sum = 0.0f;
    for (char character : layout.text) {
      advance_sum += static_cast<float>(advance_of(*font, character)) * layout.unit_scale;
    }
    layout.text_width = static_cast<std::int32_t>(std::ceil(advance_sum)) + 1;
    const auto text_height = static_cast<std::int32_t>(layout.scale);
    const std::int32_t inset = 2 * (size_i / 10);
    layout.width = std::max(layout.text_width + inset, size_i);
    layout.height = std::max(text_height + inset, size_i);
    layout.margin =
        std::max(1, static_cast<std::int32_t>(std::ceil(static_cast<float>(layout.scale) / 10.0f)));
    layout.text_x =
        layout.margin + static_cast<std::int32_t>(
                            std::ceil(static_cast<float>(layout.width - layout.text_width) * 0.5f));
    layout.text_y = layout.margin + static_cast<std::int32_t>(std::ceil(
                                        static_cast<float>(layout.height - text_height) * 0.5f));
    layout.baseline = static_cast<float>(layout.text_y) +
                      static_cast<float>(font->ascender()) * layout.unit_scale;
  }
  layout.canvas_width = layout.width + 2 * layout.margin;
  layout.canvas_height = layout.height + 2 * layout.margin;
  layout.radius = std::min(layout.width / 2, layout.height / 2);
  return layout;
}

// The drawing surface: an Image with pixel access and the pill's primitives.
class Canvas {
 public:
  Canvas(std::int32_t width, std::int32_t height)
      : m_image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 0)} {}

  std::int32_t width() const { return static_cast<std::int32_t>(m_image.width); }
  std::int32_t height() const { return static_cast<std::int32_t>(m_image.height); }
  std::uint8_t* row(std::int32_t y) { return m_image.rgba.data() + offset(0, y); }
  const std::uint8_t* row(std::int32_t y) const { return m_image.rgba.data() + offset(0, y); }

  Rgba get(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = m_image.rgba.data() + offset(x, y);
    return Rgba{p[0], p[1], p[2], p[3]};
  }
  void set(std::int32_t x, std::int32_t y, Rgba colour) {
    std::uint8_t* p = m_image.rgba.data() + offset(x, y);
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
  }

  // [left, right) x [top, bottom), clipped to the canvas; replaces the pixels.
  void fill_rect(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom,
                 Rgba colour) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width());
    bottom = std::min(bottom, height());
    for (std::int32_t y = top; y < bottom; ++y) {
      for (std::int32_t x = left; x < right; ++x) set(x, y, colour);
    }
  }

  // Both ends included.
  void fill_run(std::int32_t from_x, std::int32_t to_x, std::int32_t y, Rgba colour) {
    fill_rect(from_x, to_x + 1, y, y + 1, colour);
  }

  // The midpoint circle rule; the disc spans 2r + 1 pixels.
  void fill_disc(std::int32_t cx, std::int32_t cy, std::int32_t r, Rgba colour) {
    std::int32_t x = 0;
    std::int32_t y = r;
    std::int32_t d = 1 - r;
    while (x <= y) {
      fill_run(cx - x, cx + x, cy + y, colour);
      fill_run(cx - x, cx + x, cy - y, colour);
      fill_run(cx - y, cx + y, cy + x, colour);
      fill_run(cx - y, cx + y, cy - x, colour);
      x = x + 1;
      if (d < 0) {
        d = d + 2 * x + 1;
      } else {
        y = y - 1;
        d = d + 2 * (x - y) + 1;
      }
    }
  }

  Image take() && { return std::move(m_image); }

 private:
  std::size_t offset(std::int32_t x, std::int32_t y) const {
    return (std::size_t(y) * m_image.width + std::size_t(x)) * 4;
  }
  Image m_image;
};

void draw_pill(Canvas& canvas, const BadgeLayout& layout, Rgba fill) {
  const std::int32_t p = layout.margin;
  const std::int32_t w = layout.width;
  const std::int32_t h = layout.height;
  const std::int32_t r = layout.radius;
  if (r == 0) {
    canvas.fill_rect(p, p + w, p, p + h, fill);
    return;
  }
  if (w > 2 * r) {
    if (h > 2 * r) canvas.fill_rect(p + r, p + w - r, p + r, p + h - r, fill);
    canvas.fill_rect(p + r, p + w - r, p, p + r, fill);
    canvas.fill_rect(p + r, p + w - r, p + h - r, p + h, fill);
  }
  if (h > 2 * r) {
    canvas.fill_rect(p, p + r, p + r, p + h - r, fill);
    canvas.fill_rect(p + w - r, p + w, p + r, p + h - r, fill);
  }
  canvas.fill_disc(p + r, p + r, r, fill);
  canvas.fill_disc(p + w - r, p + r, r, fill);
  canvas.fill_disc(p + r, p + h - r, r, fill);
  canvas.fill_disc(p + w - r, p + h - r, r, fill);
}

constexpr std::size_t kTaps = 2 * kBlurRadius + 1;

std::array<float, kTaps> blur_kernel() {
  // 0.531923 = 1 / (sigma sqrt(2 pi)); 1.125 = 2 sigma^2.
  static_assert(kBlurSigma == 0.75f);
  std::array<float, kTaps> weights{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < kTaps; ++i) {
    const int offset = static_cast<int>(i) - static_cast<int>(kBlurRadius);
    weights[i] = 0.531923f * std::exp(-static_cast<float>(offset * offset) / 1.125f);
    sum += weights[i];
  }
  for (float& w : weights) w = w / sum;
  return weights;
}

// Truncation toward zero into [0, 255]: clamping first is the same for these sums, since the
// bounds are whole numbers, and keeps the loops below free of branches.
std::uint8_t truncate_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// w(-2) v(-2) + w(-1) v(-1) + ... + w(2) v(2), added in that order in 32-bit floats.
float weighted_taps(const std::array<float, kTaps>& w, std::uint8_t v0, std::uint8_t v1,
                    std::uint8_t v2, std::uint8_t v3, std::uint8_t v4) {
  static_assert(kTaps == 5);
  float sum = 0.0f;
  sum += w[0] * static_cast<float>(v0);
  sum += w[1] * static_cast<float>(v1);
  sum += w[2] * static_cast<float>(v2);
  sum += w[3] * static_cast<float>(v3);
  sum += w[4] * static_cast<float>(v4);
  return sum;
}

// The passes of the separable Gaussian; edge pixels repeat beyond the canvas. Each output channel
// is the sum of the five weighted taps from offset -2 to 2, in 32-bit floats. Colour channels are
// blurred exactly like alpha: the transparent surround darkens the fringe.
Canvas blur_horizontally(const Canvas& source, const std::array<float, kTaps>& weights) {
  Canvas result(source.width(), source.height());
  const auto width = std::size_t(source.width());
  // One row with its edge pixels repeated kBlurRadius times on either side.
  std::vector<std::uint8_t> padded((width + 2 * kBlurRadius) * 4);
  for (std::int32_t y = 0; y < source.height(); ++y) {
    const std::uint8_t* in = source.row(y);
    for (std::size_t i = 0; i < kBlurRadius; ++i) {
      std::copy(in, in + 4, padded.begin() + std::ptrdiff_t(i * 4));
      std::copy(in + (width - 1) * 4, in + width * 4,
                padded.begin() + std::ptrdiff_t((width + kBlurRadius + i) * 4));
    }
    std::copy(in, in + width * 4, padded.begin() + kBlurRadius * 4);
    std::uint8_t* out = result.row(y);
    for (std::size_t byte = 0; byte < width * 4; ++byte) {
      const std::uint8_t* tap = padded.data() + byte;
      out[byte] =
          truncate_channel(weighted_taps(weights, tap[0], tap[4], tap[8], tap[12], tap[16]));
    }
  }
  return result;
}

Canvas blur_vertically(const Canvas& source, const std::array<float, kTaps>& weights) {
  Canvas result(source.width(), source.height());
  constexpr auto kRadius = static_cast<std::int32_t>(kBlurRadius);
  const std::int32_t last = source.height() - 1;
  const std::size_t row_bytes = std::size_t(source.width()) * 4;
  for (std::int32_t y = 0; y <= last; ++y) {
    std::array<const std::uint8_t*, kTaps> rows{};
    for (std::size_t i = 0; i < kTaps; ++i) {
      rows[i] = source.row(std::clamp(y + static_cast<std::int32_t>(i) - kRadius, 0, last));
    }
    std::uint8_t* out = result.row(y);
    for (std::size_t byte = 0; byte < row_bytes; ++byte) {
      out[byte] = truncate_channel(weighted_taps(weights, rows[0][byte], rows[1][byte],
                                                 rows[2][byte], rows[3][byte], rows[4][byte]));
    }
  }
  return result;
}

void draw_text(Canvas& canvas, const BadgeLayout& layout, const Font& font) {
  float pen = 0.0f;
  for (char character : layout.text) {
    const std::uint32_t glyph = font.glyph_index(static_cast<unsigned char>(character));
    Result<Outline> outline = font.outline(glyph);
    Result<std::int32_t> advance = font.advance_width(glyph);
    if (!outline || !advance) invalid_font();
    const float origin_x = static_cast<float>(layout.text_x) + pen;
    const Coverage coverage =
        rasterize_outline(*outline, layout.unit_scale, origin_x, layout.baseline);
    for (std::uint32_t j = 0; j < coverage.height; ++j) {
      const std::int64_t y = std::int64_t{coverage.top} + j;
      if (y < 0 || y >= canvas.height()) continue;
      for (std::uint32_t i = 0; i < coverage.width; ++i) {
        const std::int64_t x = std::int64_t{coverage.left} + i;
        if (x < 0 || x >= canvas.width()) continue;
        const float alpha = std::floor(255.0f * coverage.at(i, j));
        const Rgba top{kBadgeTextColour.r, kBadgeTextColour.g, kBadgeTextColour.b,
                       static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f))};
        const auto px = static_cast<std::int32_t>(x);
        const auto py = static_cast<std::int32_t>(y);
        canvas.set(px, py, blend_over(canvas.get(px, py), top));
      }
    }
    pen = pen + static_cast<float>(*advance) * layout.unit_scale;
  }
}

std::uint8_t truncate_to_byte(float value) {
  // Truncation toward zero; the inputs keep results within a byte, the clamp only guards rounding.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

Rgba blend_over(Rgba bottom, Rgba top) {
  if (top.a == 0) return bottom;
  if (top.a == 255) return top;
  const float a = static_cast<float>(top.a) / 255.0f;
  const float b = static_cast<float>(bottom.a) / 255.0f;
  const float o = a + b - a * b;
  if (o == 0.0f) return bottom;
  auto channel = [&](std::uint8_t bottom_k, std::uint8_t top_k) {
    const float mixed = (static_cast<float>(bottom_k) / 255.0f) * b * (1.0f - a) +
                        (static_cast<float>(top_k) / 255.0f) * a;
    return truncate_to_byte(std::floor(mixed / o * 255.0f));
  };
  return Rgba{channel(bottom.r, top.r), channel(bottom.g, top.g), channel(bottom.b, top.b),
              truncate_to_byte(std::floor(o * 255.0f))};
}

std::string badge_text(std::int32_t count) {
  if (count < 0) return {};
  if (count < 100) return std::to_string(count);
  const std::int32_t last_two = count % 100;
  std::string text = "..";
  text.push_back(static_cast<char>('0' + last_two / 10));
  text.push_back(static_cast<char>('0' + last_two % 10));
  return text;
}

BadgeLayout badge_layout(std::uint32_t size, std::int32_t count) {
  std::string text = badge_text(count);
  if (text.empty()) return layout_for(size, std::move(text), nullptr);
  const Font font = open_badge_font();
  return layout_for(size, std::move(text), &font);
}

Image render_badge_image(std::uint32_t size, std::int32_t count, bool muted) {
  const Rgba fill = muted ? kBadgeFillMuted : kBadgeFill;
  std::string text = badge_text(count);
  // Without text the font is not even parsed.
  std::optional<Font> font;
  if (!text.empty()) font.emplace(open_badge_font());
  const BadgeLayout layout = layout_for(size, std::move(text), font ? &*font : nullptr);

  Canvas canvas(layout.canvas_width, layout.canvas_height);
  draw_pill(canvas, layout, fill);
  // The pill is blurred on its own; the numerals drawn afterwards stay sharp.
  static const std::array<float, kTaps> kWeights = blur_kernel();
  canvas = blur_vertically(blur_horizontally(canvas, kWeights), kWeights);
  if (font) draw_text(canvas, layout, *font);
  return std::move(canvas).take();
}

std::vector<std::uint8_t> render_badge(std::uint32_t size, std::int32_t count, bool muted) {
  Result<std::vector<std::uint8_t>> png = encode_png(render_badge_image(size, count, muted));
  if (!png) fatal("PNG encode failed");
  return std::move(*png);
}

}  // namespace palomire

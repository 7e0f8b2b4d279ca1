// The badge font: the embedded Roboto Bold bytes and a small FreeType face over them that gives
// the character map, advances and outlines in font units (no hinting, no scaling by FreeType).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace palomire {

// The bytes of Roboto Bold 3.009, compiled into the program (cmake/font.cmake).
std::span<const std::uint8_t> badge_font_bytes();

// A point of an outline in font units, y growing upwards.
struct FontPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FontPoint&) const = default;
};

// One piece of a contour: a straight line or a quadratic curve from the previous end point to `to`.
struct OutlineSegment {
  enum class Kind { Line, Quadratic };
  Kind kind = Kind::Line;
  FontPoint control;  // Quadratic only
  FontPoint to;
};

// A closed contour: it starts at `start`, and its last segment ends there again.
struct Contour {
  FontPoint start;
  std::vector<OutlineSegment> segments;
};

using Outline = std::vector<Contour>;

// A parsed font. Move-only; owns its FreeType library instance, so separate Font objects may be
// used on separate threads at the same time.
class Font {
 public:
  // Parses face 0 of a TrueType font held in `bytes`, which must outlive the Font.
  static Result<Font> open(std::span<const std::uint8_t> bytes);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  std::int32_t units_per_em() const;
  // The horizontal header's ascender and descender (the metrics in force for this font).
  std::int32_t ascender() const;
  std::int32_t descender() const;
  std::string family_name() const;
  std::string style_name() const;

  // The glyph the character map gives, 0 (the missing glyph) for an unmapped character.
  std::uint32_t glyph_index(char32_t character) const;
  Result<std::int32_t> advance_width(std::uint32_t glyph) const;
  // Quadratic outlines only; a font with cubic curves is refused.
  Result<Outline> outline(std::uint32_t glyph) const;

 private:
  struct Handles;
  explicit Font(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> m_handles;
};

}  // namespace palomire

// The badge font over FreeType: outlines and metrics read in font units, unscaled and unhinted.
#include "app/tray/badge/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace palomire {

extern const std::uint8_t kBadgeFontData[];
extern const std::size_t kBadgeFontSize;

std::span<const std::uint8_t> badge_font_bytes() { return {kBadgeFontData, kBadgeFontSize}; }

namespace {

// Everything we read must come in font units: no scaling, no hinting, no embedded bitmaps.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

std::string freetype_text(const char* what, FT_Error code) {
  const char* text = FT_Error_String(code);
  return std::string(what) + ": " + (text ? text : "FreeType error " + std::to_string(code));
}

FontPoint point_of(const FT_Vector* v) {
  return {static_cast<std::int32_t>(v->x), static_cast<std::int32_t>(v->y)};
}

struct DecomposeState {
  Outline outline;
  bool saw_cubic = false;
};

int on_move(const FT_Vector* to, void* user) {
  auto* state = static_cast<DecomposeState*>(user);
  state->outline.push_back(Contour{point_of(to), {}});
  return 0;
}

int on_line(const FT_Vector* to, void* user) {
  auto* state = static_cast<DecomposeState*>(user);
  state->outline.back().segments.push_back({OutlineSegment::Kind::Line, {}, point_of(to)});
  return 0;
}

int on_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* state = static_cast<DecomposeState*>(user);
  state->outline.back().segments.push_back(
      {OutlineSegment::Kind::Quadratic, point_of(control), point_of(to)});
  return 0;
}

int on_cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) {
  static_cast<DecomposeState*>(user)->saw_cubic = true;
  return 1;  // stops the decomposition
}

}  // namespace

struct Font::Handles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Handles() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Font::Font(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

Result<Font> Font::open(std::span<const std::uint8_t> bytes) {
  auto handles = std::make_unique<Handles>();
  if (FT_Error rc = FT_Init_FreeType(&handles->library)) {
    return fail(freetype_text("FreeType initialisation failed", rc));
  }
  if (FT_Error rc = FT_New_Memory_Face(handles->library, bytes.data(),
                                       static_cast<FT_Long>(bytes.size()), 0, &handles->face)) {
    return fail(freetype_text("font does not parse", rc));
  }
  if (!FT_IS_SFNT(handles->face) || !FT_IS_SCALABLE(handles->face)) {
    return fail("font is not a scalable TrueType font");
  }
  if (!FT_Get_Sfnt_Table(handles->face, FT_SFNT_HHEA)) {
    return fail("font has no horizontal header");
  }
  return Font(std::move(handles));
}

std::int32_t Font::units_per_em() const { return m_handles->face->units_per_EM; }

std::int32_t Font::ascender() const {
  const auto* hhea =
      static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(m_handles->face, FT_SFNT_HHEA));
  return hhea->Ascender;
}

std::int32_t Font::descender() const {
  const auto* hhea =
      static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(m_handles->face, FT_SFNT_HHEA));
  return hhea->Descender;
}

std::string Font::family_name() const {
  return m_handles->face->family_name ? m_handles->face->family_name : "";
}

std::string Font::style_name() const {
  return m_handles->face->style_name ? m_handles->face->style_name : "";
}

std::uint32_t Font::glyph_index(char32_t character) const {
  return FT_Get_Char_Index(m_handles->face, static_cast<FT_ULong>(character));
}

Result<std::int32_t> Font::advance_width(std::uint32_t glyph) const {
  FT_Fixed advance = 0;
  if (FT_Error rc = FT_Get_Advance(m_handles->face, glyph, kLoadFlags, &advance)) {
    return fail(freetype_text("glyph advance unreadable", rc));
  }
  return static_cast<std::int32_t>(advance);
}

Result<Outline> Font::outline(std::uint32_t glyph) const {
  if (FT_Error rc = FT_Load_Glyph(m_handles->face, glyph, kLoadFlags)) {
    return fail(freetype_text("glyph unreadable", rc));
  }
  FT_GlyphSlot slot = m_handles->face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return fail("glyph is not an outline");
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  funcs.shift = 0;
  funcs.delta = 0;
  DecomposeState state;
  FT_Error rc = FT_Outline_Decompose(&slot->outline, &funcs, &state);
  if (state.saw_cubic) return fail("glyph has cubic curves");
  if (rc) return fail(freetype_text("glyph outline unreadable", rc));
  // FreeType leaves each contour's closing line implicit; make it explicit so that every contour
  // the rasteriser gets is closed.
  for (Contour& contour : state.outline) {
    FontPoint end = contour.segments.empty() ? contour.start : contour.segments.back().to;
    if (!(end == contour.start)) {
      contour.segments.push_back({OutlineSegment::Kind::Line, {}, contour.start});
    }
  }
  return std::move(state.outline);
}

}  // namespace palomire

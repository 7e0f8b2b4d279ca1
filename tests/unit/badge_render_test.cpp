// The unread badge: the embedded font's values, the text forms, the geometry, the pixels against
// the committed golden images, and blend_over.
//
// The golden images under tests/data/badge/ were rendered with tools/render-badge and looked at by
// eye. After an intended change of the renderer, regenerate them with
//   render-badge SIZE COUNT muted|unmuted tests/data/badge/SIZE_COUNT_muted|unmuted.png
// and look at them again before committing.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.hpp"
#include "app/tray/badge/font.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "base/png.hpp"

namespace palomire {
namespace {

using testing::read_bytes;

// Checks the badge renderer from the font upwards: metrics, count text, layout numbers, then drawn
// pixels. One table of sizes and counts with hand-written expected geometry feeds the layout,
// fill, corner and golden tests, so a new row is checked by each of them and also needs two golden
// PNGs. Pictures are mostly compared after decoding, through small helpers that read, print and
// diff pixels. The last test covers the blending arithmetic with fixed colour triples.
Rgba pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  // Pixels are stored row by row, four bytes each, without row padding: in a picture 50 wide, (3,
  // 2) starts at byte (2 * 50 + 3) * 4 = 412. y is widened first so that the product is not
  // computed in 32 bits. Nothing is bounds-checked here, so callers must keep x and y inside the
  // picture.
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// Despite the name it does not stop the test: a failed decode records a non-fatal failure and
// hands back a default Image, so the caller goes on to its own checks.
Image decode_or_die(const std::vector<std::uint8_t>& png) {
  Result<Image> image = decode_png(png);
  EXPECT_TRUE(image) << (image ? "" : image.error_text());
  return image ? *image : Image{};
}

// std::to_string prints the channels as numbers; streaming 8-bit values directly would print them
// as characters.
std::string describe(Rgba p) {
  return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
         ", " + std::to_string(p.a) + ")";
}

// ---- the font -----------------------------------------------------------------------------------

TEST(BadgeFont, EmbeddedFontHasTheValuesTheLayoutDependsOn) {
  // The size pins the exact embedded file. A replaced font changes advances and outlines, and with
  // them the geometry table and the golden images.
  EXPECT_EQ(badge_font_bytes().size(), 146768u);
  Result<Font> font = Font::open(badge_font_bytes());
  ASSERT_TRUE(font) << font.error_text();
  EXPECT_EQ(font->family_name(), "Roboto");
  EXPECT_EQ(font->style_name(), "Bold");
  EXPECT_EQ(font->units_per_em(), 2048);
  // Ascender minus descender is 1900 + 500 = 2400, the divisor that the geometry test expects in
  // unit_scale.
  EXPECT_EQ(font->ascender(), 1900);
  EXPECT_EQ(font->descender(), -500);
  // These are the characters that badge_text can produce: the digits, and the dot of the shortened
  // form.
  for (char c : std::string("0123456789.")) {
    const std::uint32_t glyph = font->glyph_index(static_cast<unsigned char>(c));
    // Glyph 0 is the font's "missing character" glyph, so a character mapped to it would be drawn
    // as a placeholder.
    EXPECT_NE(glyph, 0u) << c;
    Result<std::int32_t> advance = font->advance_width(glyph);
    ASSERT_TRUE(advance);
    // Digits share one advance, which is why badges with the same number of characters get the
    // same width whatever the digits are.
    EXPECT_EQ(*advance, c == '.' ? 594 : 1175) << c;
    Result<Outline> outline = font->outline(glyph);
    ASSERT_TRUE(outline) << outline.error_text();
    EXPECT_FALSE(outline->empty()) << c;
  }
}

TEST(BadgeFont, GarbageBytesAreRefused) {
  // Two kinds of bad input: bytes with no font structure at all, and the real font cut off after
  // 1000 bytes, where the start is genuine but the data behind it is gone.
  const std::vector<std::uint8_t> garbage(512, 0x5a);
  EXPECT_FALSE(Font::open(garbage));
  EXPECT_FALSE(Font::open(badge_font_bytes().first(1000)));
}

// ---- text and geometry --------------------------------------------------------------------------

TEST(BadgeText, CountBecomesItsShortForm) {
  // Negative counts give no text and 0 is still shown. From 100 on, two dots stand before the last
  // two digits, zeros included: 105 gives "..05" and 1000 gives "..00". The two ends of the 32-bit
  // range are here because 2147483647 must still come out as "..47" and the minimum must not be
  // turned into digits.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {INT32_MIN, ""},     {-1, ""},      {0, "0"},      {7, "7"},       {42, "42"},
      {99, "99"},          {100, "..00"}, {105, "..05"}, {1234, "..34"}, {1000, "..00"},
      {INT32_MAX, "..47"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(badge_text(count), text) << count;
}

// One size and count with the layout expected for it, in whole pixels. The canvas is the pill plus
// the margin on both sides, and the radius is half the pill's shorter side, rounded down: for 48
// and 42 the pill is 53x52, so the radius is 26 and the canvas 53 + 2 * 5 = 63 by 52 + 2 * 5 = 62.
struct GeometryRow {
  std::uint32_t size;
  std::int32_t count;
  std::string text;
  std::uint32_t scale;  // 0: no text
  // In these rows it is the summed advances at the row's scale, rounded up, plus one: "42" at 44
  // is 2350 * 44 / 2400 = 43.08, so 44 + 1 = 45.
  std::int32_t text_width;
  std::int32_t width, height, margin, radius;
  std::int32_t canvas_width, canvas_height;
  // Top left of the text box on the canvas, centred in the pill. For 48 and 5, x is 5 + (48 - 23)
  // / 2 = 17.5, taken as 18, and y is 5 + (52 - 44) / 2 = 9.
  std::int32_t text_x, text_y;
};

const std::vector<GeometryRow>& geometry_table() {
  // The rows cover two sizes with each text form: none, one digit, two digits and the dotted form.
  // The golden file names are built from size and count, so changing either needs new pictures.
  static const std::vector<GeometryRow> rows = {
      {48, -1, "", 0, 0, 48, 48, 1, 24, 50, 50, 0, 0},
      {48, 5, "5", 44, 23, 48, 52, 5, 24, 58, 62, 18, 9},
      {48, 42, "42", 44, 45, 53, 52, 5, 26, 63, 62, 9, 9},
      {48, 123, "..23", 36, 55, 63, 48, 4, 24, 71, 56, 8, 10},
      {19, -3, "", 0, 0, 19, 19, 1, 9, 21, 21, 0, 0},
      {19, 7, "7", 18, 10, 19, 20, 2, 9, 23, 24, 7, 3},
      {19, 42, "42", 18, 19, 21, 20, 2, 10, 25, 24, 3, 3},
      {19, 100, "..00", 15, 24, 26, 19, 2, 9, 30, 23, 3, 4},
  };
  return rows;
}

TEST(BadgeGeometry, Table) {
  for (const GeometryRow& row : geometry_table()) {
    // Names the row in a failure message, since the assertions below are the same lines for every
    // row.
    SCOPED_TRACE("size " + std::to_string(row.size) + ", count " + std::to_string(row.count));
    const BadgeLayout layout = badge_layout(row.size, row.count);
    EXPECT_EQ(layout.text, row.text);
    EXPECT_EQ(layout.scale, row.scale);
    EXPECT_EQ(layout.width, row.width);
    EXPECT_EQ(layout.height, row.height);
    EXPECT_EQ(layout.margin, row.margin);
    EXPECT_EQ(layout.radius, row.radius);
    EXPECT_EQ(layout.canvas_width, row.canvas_width);
    EXPECT_EQ(layout.canvas_height, row.canvas_height);
    // Without text the zeros in the text columns are mere fillers, so they are not compared with
    // the layout.
    if (!row.text.empty()) {
      EXPECT_EQ(layout.text_width, row.text_width);
      EXPECT_EQ(layout.text_x, row.text_x);
      EXPECT_EQ(layout.text_y, row.text_y);
      // Turns font units into pixels: scale is the pixel height of the whole ascender-to-descender
      // span. At scale 44 the ascender takes 1900 * 44 / 2400 = 34.83 pixels, so with text_y 9 the
      // baseline lies at 43.83.
      EXPECT_FLOAT_EQ(layout.unit_scale, static_cast<float>(row.scale) / 2400.0f);
      EXPECT_FLOAT_EQ(layout.baseline,
                      static_cast<float>(row.text_y) + 1900.0f * layout.unit_scale);
    }
    // The PNG that render_badge returns has exactly the canvas size.
    const Image image = decode_or_die(render_badge(row.size, row.count, false));
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(row.canvas_width));
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(row.canvas_height));
  }
}

// Holds because the text is two dots and two digits for each of these counts and the digits have
// equal advances. A badge therefore does not change size while a large count goes up.
TEST(BadgeGeometry, AllCountsFromOneHundredShareOneCanvas) {
  for (std::uint32_t size : {19u, 48u}) {
    const BadgeLayout first = badge_layout(size, 100);
    for (std::int32_t count : {101, 111, 188, 999, 1000, 1234, 99999, 123456789, INT32_MAX}) {
      const BadgeLayout layout = badge_layout(size, count);
      EXPECT_EQ(layout.canvas_width, first.canvas_width) << size << " " << count;
      EXPECT_EQ(layout.canvas_height, first.canvas_height) << size << " " << count;
    }
  }
}

TEST(BadgeGeometry, TinyAndLargeSizes) {
  // Degenerate sizes still give a valid picture of the computed canvas.
  for (std::uint32_t size : {0u, 1u, 2u, 3u, 256u}) {
    // One count for each text form. The expected size comes from badge_layout itself, so this
    // checks that renderer and layout agree and that the result decodes, not particular numbers.
    for (std::int32_t count : {-1, 0, 5, 42, 123}) {
      const BadgeLayout layout = badge_layout(size, count);
      const Image image = decode_or_die(render_badge(size, count, true));
      EXPECT_EQ(image.width, static_cast<std::uint32_t>(layout.canvas_width))
          << size << " " << count;
      EXPECT_EQ(image.height, static_cast<std::uint32_t>(layout.canvas_height)) << size;
    }
  }
}

// The call ends the process, so EXPECT_EXIT runs it in a child and checks the exit code and the
// text on stderr. GoogleTest runs suites whose name ends in DeathTest first, which keeps the child
// process clear of threads started by other tests.
TEST(BadgeGeometryDeathTest, OversizedBadgeIsAnInternalError) {
  EXPECT_EXIT(render_badge(kMaxBadgeSize + 1, 5, false), ::testing::ExitedWithCode(101),
              "palomire: Badge size 2049 is too large");
}

// ---- pixels -------------------------------------------------------------------------------------

TEST(BadgePixels, OutputIsEightBitRgbaNotInterlaced) {
  const std::vector<std::uint8_t> png = render_badge(48, 42, false);
  // Signature 8, length 4, type 4, IHDR data 13 and checksum 4 make 33 bytes, so a longer output
  // makes the fixed offsets below valid. The data starts at 16 with width and height, which puts
  // the bit depth at 16 + 8 = 24.
  ASSERT_GT(png.size(), 33u);
  // IHDR follows the 8-byte signature and the chunk's length and type.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type: truecolour with alpha
  EXPECT_EQ(png[28], 0);  // interlace method
}

TEST(BadgePixels, MutedDiffersOnlyInTheFill) {
  for (const GeometryRow& row : geometry_table()) {
    SCOPED_TRACE("size " + std::to_string(row.size) + ", count " + std::to_string(row.count));
    // Works on the raw picture, without a PNG round trip, so that the comparison concerns drawing
    // alone.
    const Image red = render_badge_image(row.size, row.count, false);
    const Image grey = render_badge_image(row.size, row.count, true);
    ASSERT_EQ(red.width, grey.width);
    ASSERT_EQ(red.height, grey.height);
    std::size_t white = 0;
    for (std::uint32_t y = 0; y < red.height; ++y) {
      for (std::uint32_t x = 0; x < red.width; ++x) {
        const Rgba r = pixel(red, x, y);
        const Rgba g = pixel(grey, x, y);
        // Alpha comes from the shape and the text coverage, not from the fill, so it must agree
        // even on the soft edge. ASSERT stops at the first bad pixel instead of reporting
        // thousands.
        ASSERT_EQ(r.a, g.a) << x << "," << y;
        // Fully covered numeral pixels are pure white in both.
        if (r == kBadgeTextColour || g == kBadgeTextColour) {
          ASSERT_EQ(r, g) << x << "," << y;
          ++white;
        }
      }
    }
    // Pure white must appear exactly when there is text. This also keeps the comparison above from
    // passing without having met a single numeral pixel.
    EXPECT_EQ(white > 0, !row.text.empty());
  }
}

TEST(BadgePixels, CornersStayTransparentAndTheInteriorKeepsTheFill) {
  for (const GeometryRow& row : geometry_table()) {
    for (bool muted : {false, true}) {
      SCOPED_TRACE("size " + std::to_string(row.size) + ", count " + std::to_string(row.count) +
                   (muted ? ", muted" : ""));
      const Image image = decode_or_die(render_badge(row.size, row.count, muted));
      ASSERT_EQ(image.width, static_cast<std::uint32_t>(row.canvas_width));
      const std::uint32_t right = image.width - 1;
      const std::uint32_t bottom = image.height - 1;
      // The corners must be exactly zero in all four channels, colour included: the pill is
      // rounded and its soft edge must not reach them.
      for (auto [x, y] : {std::pair{0u, 0u}, {right, 0u}, {0u, bottom}, {right, bottom}}) {
        EXPECT_EQ(pixel(image, x, y), (Rgba{0, 0, 0, 0})) << x << "," << y;
      }
      // Three rows into the pill, mid-width: inside the pill, above the numerals, and far enough
      // from the edge that the blur reads only fill.
      const Rgba fill = muted ? kBadgeFillMuted : kBadgeFill;
      const auto p = static_cast<std::uint32_t>(row.margin);
      const std::uint32_t cx = p + static_cast<std::uint32_t>(row.width) / 2;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> interior = {{cx, p + 3}};
      // With no numerals in the way, the centre of the pill must show the fill as well.
      if (row.text.empty())
        interior.push_back({cx, p + static_cast<std::uint32_t>(row.height) / 2});
      for (auto [x, y] : interior) {
        const Rgba got = pixel(image, x, y);
        // Rounding may lose up to two steps but never add one: a channel wanted as 200 may read
        // 198, 199 or 200. The sum channel + 2 is computed as int, so values near 255 do not wrap.
        for (auto [channel, want] :
             {std::pair{got.r, fill.r}, {got.g, fill.g}, {got.b, fill.b}, {got.a, fill.a}}) {
          EXPECT_LE(channel, want) << describe(got) << " at " << x << "," << y;
          EXPECT_GE(channel + 2, want) << describe(got) << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(BadgePixels, ConcurrentCallsDrawTheSamePicture) {
  // Each call parses its own font; nothing is shared between threads but constant data.
  const std::vector<std::uint8_t> want = render_badge(48, 123, false);
  // Sized before the first thread starts and not resized afterwards, so the captured references
  // stay valid and each thread writes to a slot of its own.
  std::vector<std::vector<std::uint8_t>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) {
    threads.emplace_back([&slot] {
      // Repeating the call makes the threads overlap; the slot keeps the last picture.
      for (int i = 0; i < 20; ++i) slot = render_badge(48, 123, false);
    });
  }
  // Joining comes before the slots are read, and a std::thread destroyed while still joinable
  // would end the process.
  for (auto& t : threads) t.join();
  for (const auto& png : got) EXPECT_EQ(decode_or_die(png), decode_or_die(want));
}

// ---- golden images ------------------------------------------------------------------------------

std::filesystem::path golden_path(const GeometryRow& row, bool muted) {
  return std::filesystem::path(PALOMIRE_TEST_DATA_DIR) / "badge" /
         (std::to_string(row.size) + "_" + std::to_string(row.count) + "_" +
          (muted ? "muted" : "unmuted") + ".png");
}

// Binary mode keeps the bytes as they are on platforms that translate line ends, and truncation
// replaces the output of an earlier run. The directory must already exist.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Equal pixels faded, differing ones opaque magenta; over the larger of the two sizes.
Image diff_image(const Image& want, const Image& got) {
  // The larger value is taken for each dimension separately: 50x62 against 58x50 gives a diff of
  // 58x62.
  Image diff{std::max(want.width, got.width), std::max(want.height, got.height), {}};
  diff.rgba.resize(std::size_t{diff.width} * diff.height * 4);
  for (std::uint32_t y = 0; y < diff.height; ++y) {
    for (std::uint32_t x = 0; x < diff.width; ++x) {
      const bool in_want = x < want.width && y < want.height;
      const bool in_got = x < got.width && y < got.height;
      // Magenta is the default, so a pixel that lies in just one of the pictures counts as
      // different. The bounds tests come first in the condition below because pixel() does not
      // check them.
      Rgba out{255, 0, 255, 255};
      if (in_want && in_got && pixel(want, x, y) == pixel(got, x, y)) {
        out = pixel(want, x, y);
        // A quarter of the alpha, 255 becoming 63, leaves the badge faintly visible behind the
        // magenta.
        out.a = static_cast<std::uint8_t>(out.a / 4);
      }
      const std::size_t i = (std::size_t{y} * diff.width + x) * 4;
      diff.rgba[i] = out.r;
      diff.rgba[i + 1] = out.g;
      diff.rgba[i + 2] = out.b;
      diff.rgba[i + 3] = out.a;
    }
  }
  return diff;
}

TEST(BadgeGolden, MatchesTheCommittedPicturesPixelForPixel) {
  // Output goes to the build tree, so a failing run never overwrites the committed pictures.
  const std::filesystem::path out_dir =
      std::filesystem::path(PALOMIRE_BINARY_DIR) / "test-output" / "badge";
  for (const GeometryRow& row : geometry_table()) {
    for (bool muted : {false, true}) {
      const std::filesystem::path path = golden_path(row, muted);
      SCOPED_TRACE(path.string());
      const std::vector<std::uint8_t> golden_bytes = read_bytes(path);
      // A picture that is missing or empty ends the whole test, whereas a differing one is
      // reported and the loop goes on.
      ASSERT_FALSE(golden_bytes.empty()) << "missing golden image";
      const Image want = decode_or_die(golden_bytes);
      const std::vector<std::uint8_t> got_png = render_badge(row.size, row.count, muted);
      const Image got = decode_or_die(got_png);
      // Decoded pictures are compared, not PNG bytes, so a change in compression alone does not
      // fail the test.
      if (want == got) continue;

      std::size_t differing = 0;
      std::string first;
      // Pixels are counted only when the sizes agree. Otherwise the message reports 0 differing
      // pixels and the two sizes show what is wrong.
      if (want.width == got.width && want.height == got.height) {
        for (std::uint32_t y = 0; y < got.height; ++y) {
          for (std::uint32_t x = 0; x < got.width; ++x) {
            if (pixel(want, x, y) == pixel(got, x, y)) continue;
            // The old value is tested, so the position is recorded once, for the first difference
            // in reading order.
            if (differing++ == 0) {
              first = " first at " + std::to_string(x) + "," + std::to_string(y) + ": want " +
                      describe(pixel(want, x, y)) + ", got " + describe(pixel(got, x, y));
            }
          }
        }
      }
      // With an error_code, create_directories does not throw, so the mismatch is still reported
      // when the directory cannot be made.
      std::error_code ec;
      std::filesystem::create_directories(out_dir, ec);
      const std::string stem = path.stem().string();
      write_file(out_dir / (stem + ".actual.png"), got_png);
      Result<std::vector<std::uint8_t>> diff_png = encode_png(diff_image(want, got));
      if (diff_png) write_file(out_dir / (stem + ".diff.png"), *diff_png);
      // Not fatal, so one run reports and writes the pictures for all the differing badges.
      ADD_FAILURE() << "badge differs from its golden image: " << want.width << "x" << want.height
                    << " wanted, " << got.width << "x" << got.height << " drawn, " << differing
                    << " pixels differ" << first << "; wrote " << (out_dir / stem).string()
                    << ".actual.png and .diff.png";
    }
  }
}

// ---- blend_over ---------------------------------------------------------------------------------

TEST(BlendOver, Cases) {
  struct Case {
    const char* what;
    Rgba bottom, top, want;
  };
  // Channels are not premultiplied and results are truncated. For two half-transparent colours,
  // alpha is 0.502 + 0.502 * 0.498 = 0.752, or 191; red is 0.25 / 0.752 * 255 = 84.8, or 84. A
  // fully transparent top keeps the bottom untouched, even when the bottom is transparent too, and
  // a transparent bottom gives back the top exactly.
  const std::vector<Case> cases = {
      {"top transparent keeps the bottom", {10, 20, 30, 40}, {255, 255, 255, 0}, {10, 20, 30, 40}},
      {"top transparent over transparent", {9, 8, 7, 0}, {1, 2, 3, 0}, {9, 8, 7, 0}},
      {"top opaque replaces", {242, 60, 52, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {"top opaque over transparent", {0, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"both half transparent", {255, 0, 0, 128}, {0, 0, 255, 128}, {84, 0, 170, 191}},
      {"mixed alphas", {200, 100, 50, 64}, {20, 40, 60, 192}, {33, 44, 59, 207}},
      {"bottom transparent takes the top",
       {0, 0, 0, 0},
       {255, 255, 255, 100},
       {255, 255, 255, 100}},
      {"bottom transparent, faint top", {10, 20, 30, 0}, {255, 255, 255, 1}, {255, 255, 255, 1}},
      // 32-bit float arithmetic truncated: o = a + 1 - a falls just below 1.
      {"half white on the opaque fill",
       {242, 60, 52, 255},
       {255, 255, 255, 128},
       {248, 157, 153, 254}},
      {"on a blurred interior", {136, 136, 136, 253}, {255, 255, 255, 77}, {172, 172, 172, 253}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blend_over(c.bottom, c.top), c.want)
        << c.what << ": got " << describe(blend_over(c.bottom, c.top));
  }
}

}  // namespace
}  // namespace palomire

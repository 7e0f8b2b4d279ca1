// The committed icon files drawn by tools/icongen, and the pictures compiled into the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/files.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/png.hpp"
#include "config/application_icon.hpp"

namespace palomire {
namespace {

using testing::read_bytes;

const std::filesystem::path kIcons =
    std::filesystem::path(PALOMIRE_TEST_DATA_DIR) / ".." / ".." / "icons";

// Reads a little-endian number by starting at its last byte: the bytes 10 01 (hex) give 0x01, then
// 0x0110. At most four bytes fit the result, and the caller must have checked that they lie inside
// `b`.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The high bytes are widened before the shift, because a byte of 0x80 or more moved up by 24 bits
// would not fit the int it is promoted to. The bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Pixels lie row by row, four bytes each with alpha last. In a picture 32 wide, x = 31 and y = 1
// give (32 + 31) * 4 + 3 = 255. The index is not checked against the buffer.
std::uint8_t alpha(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.rgba[(std::size_t{y} * image.width + x) * 4 + 3];
}

// The mark: transparent rounded-off corners, opaque everywhere along the middle lines.
void expect_mark(const Image& image, std::uint32_t size) {
  // The sizes are asserted first because the pixel reads below rely on them. A failed ASSERT
  // leaves only this helper, so the calling test goes on to its next picture.
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  const std::uint32_t last = size - 1;
  for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
    EXPECT_EQ(alpha(image, x, y), 0) << size << ": " << x << "," << y;
  }
  // For size 32 this walks row 16 and column 16 from edge to edge, so the mark must touch all four
  // sides there.
  for (std::uint32_t i = 0; i < size; ++i) {
    EXPECT_EQ(alpha(image, i, size / 2), 255) << size << ": " << i;
    EXPECT_EQ(alpha(image, size / 2, i), 255) << size << ": " << i;
  }
}

// Uses EXPECT because ASSERT needs a function returning void. A picture that cannot be decoded is
// recorded as a failure, and a default Image stands in for it.
Image decode(const std::vector<std::uint8_t>& bytes) {
  Result<Image> image = decode_png(bytes);
  EXPECT_TRUE(image) << (image ? "" : image.error_text());
  return image ? *image : Image{};
}

TEST(Icons, PngFilesAreTheMarkAtTheirSizes) {
  // The "@2x" file holds twice the side in its name, so 128 becomes 256 pixels.
  for (auto [file, size] : {std::pair{"32x32.png", 32u},
                            {"128x128.png", 128u},
                            {"128x128@2x.png", 256u},
                            {"tray.png", 32u}}) {
    SCOPED_TRACE(file);
    expect_mark(decode(read_bytes(kIcons / file)), size);
  }
}

TEST(Icons, EmbeddedPicturesAreTheCommittedFiles) {
  const std::vector<std::uint8_t> tray = read_bytes(kIcons / "tray.png");
  // With both ends of both ranges given, std::equal reports a difference in length instead of
  // reading past the shorter one.
  EXPECT_TRUE(std::equal(tray.begin(), tray.end(), base_tray_icon_png().begin(),
                         base_tray_icon_png().end()));
  EXPECT_EQ(base_tray_icon(), decode(tray));
  const std::optional<Image> app = application_icon_image();
  ASSERT_TRUE(app);
  EXPECT_EQ(*app, decode(read_bytes(kIcons / "32x32.png")));
}

// The icon theme's pictures (16 to 512 pixels and one that scales) and the tray's other sizes,
// the embedded ones the committed files.
TEST(Icons, ThemeAndTrayPicturesAreTheMarkAtEverySize) {
  for (std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const std::string side = std::to_string(size);
    SCOPED_TRACE(side);
    expect_mark(decode(read_bytes(kIcons / "hicolor" / (side + "x" + side + ".png"))), size);
  }
  // A size added to this list needs its own "tray-<size>.png" among the icons, with the same
  // picture embedded.
  for (std::uint32_t size : kTrayPictureSizes) {
    SCOPED_TRACE(size);
    const Image file = decode(read_bytes(kIcons / ("tray-" + std::to_string(size) + ".png")));
    expect_mark(file, size);
    EXPECT_EQ(base_tray_icon_at(size), file);
  }
  // 32 is also the side of tray.png, so the lookup by size and the plain one must agree.
  EXPECT_EQ(base_tray_icon_at(32), base_tray_icon());
  // The scalable picture is checked as text, since `decode` takes only PNG.
  const std::vector<std::uint8_t> svg = read_bytes(kIcons / "hicolor" / "scalable.svg");
  const std::string text(svg.begin(), svg.end());
  EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(text.find("viewBox=\"0 0 1 1\""), std::string::npos);
  EXPECT_NE(text.find("fill=\"#2563eb\""), std::string::npos);  // the mark's blue
}

TEST(Icons, IcoHoldsSixPngPictures) {
  const std::vector<std::uint8_t> ico = read_bytes(kIcons / "icon.ico");
  // A header of 6 bytes and six entries of 16 make 102 bytes, which keeps every table read below
  // in range.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // The width has a single byte, where 256 does not fit and is stored as 0.
    EXPECT_EQ(ico[entry] == 0 ? 256u : ico[entry], sizes[i]);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u);  // bits per pixel
    const std::uint32_t length = le(ico, entry + 8, 4);
    // The offset counts from the start of the file. For the second picture the entry starts at 22,
    // its length is at 30 and its offset at 34.
    const std::uint32_t offset = le(ico, entry + 12, 4);
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    expect_mark(decode({ico.begin() + offset, ico.begin() + offset + length}), sizes[i]);
  }
}

TEST(Icons, IcnsHoldsPngPictures) {
  const std::vector<std::uint8_t> icns = read_bytes(kIcons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The length in the header covers the whole file, its own 8 bytes included.
  EXPECT_EQ(be32(icns, 4), icns.size());
  // Sizes are in pixels, and several types share one: both "icp5" and "ic11" hold 32, the latter
  // being the double-resolution form of 16.
  const std::map<std::string, std::uint32_t> sizes = {
      {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  std::size_t at = 8;
  std::size_t entries = 0;
  while (at + 8 <= icns.size()) {
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at),
                           icns.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    const std::uint32_t length = be32(icns, at + 4);
    // An entry's length includes its 8-byte header. A smaller value would wrap in the subtraction
    // below, and zero would keep the loop in place forever.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    ASSERT_TRUE(sizes.count(type)) << type;
    const auto begin = icns.begin() + static_cast<std::ptrdiff_t>(at) + 8;
    expect_mark(decode({begin, begin + length - 8}), sizes.at(type));
    at += length;
    ++entries;
  }
  // The loop ends once fewer than 8 bytes remain, so stray bytes at the end show up here. The
  // count then catches a file with too few entries.
  EXPECT_EQ(at, icns.size());
  EXPECT_EQ(entries, sizes.size());
}

}  // namespace
}  // namespace palomire

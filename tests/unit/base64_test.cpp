// Base64: round trips, the canonical-form rules and the exact error texts.
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace palomire {
namespace {

// Checks the encoder and decoder against each other and against fixed strings, then the decoder's
// refusals. The decoder accepts exactly one spelling for given bytes, and its error texts are
// compared whole, so a reworded message or a shifted offset fails here.
TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  // RFC 4648, section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode_to_string(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error_text();
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  // The lengths 0, 37, 74 up to 222 leave remainders 0, 1 and 2 modulo 3 in turn, so long inputs
  // are tried with each padding as well.
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    std::span<const std::uint8_t> part(bytes.data(), n);
    auto decoded = base64_decode(base64_encode(part));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
}

TEST(Base64, RefusesNonCanonicalInputWithFixedTexts) {
  // Symbol errors give the byte's decimal value and its offset from zero; the length in a length
  // error leaves out the padding, so "Z===" reports 1. Spare bits must be zero: in "Zh==" the h
  // stands for 33, binary 100001, whose low four bits belong to no byte, while g is 32 and leaves
  // them clear. Likewise 9 is 61 and breaks "Zm9=", where 8, being 60, would fit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},      // URL-safe alphabet is not this one
      {"Zg=a", "Invalid symbol 97, offset 3."},      // data after padding
      {"Zg==Zg==", "Invalid symbol 90, offset 4."},  // padding in the middle
      {"Zh==", "Invalid symbol 104, offset 1."},     // spare bits set: "Zg==" is the only form
      {"Zm9=", "Invalid symbol 57, offset 2."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z===", "Invalid input length: 1"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"====", "Invalid padding"},
  };
  for (auto [text, error] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error_text(), error) << text;
  }
}

TEST(Base64, ReportsBytesAboveAsciiAsNumbers) {
  // The two bytes are one accented letter in UTF-8. The first is reported by itself and as
  // unsigned: 195, not -61.
  auto decoded = base64_decode("Zm\xC3\xA9");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error_text(), "Invalid symbol 195, offset 2.");
}

}  // namespace
}  // namespace palomire

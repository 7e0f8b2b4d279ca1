// Version-4 UUIDs (RFC 9562, section 5.4) from the secure random source.
#include <array>

#include "base/random.hpp"

namespace palomire {

// Takes 16 bytes from the secure random source, overwrites the six version and variant bits, and
// writes lowercase hex. A failed random read is returned as the error before any text is built.
Result<std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto r = secure_random(bytes); !r) return std::unexpected(r.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // `i` counts bytes, not characters, so hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12
    // grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace palomire

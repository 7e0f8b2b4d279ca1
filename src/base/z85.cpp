// Z85 as ZeroMQ RFC 32 defines it: big-endian 32-bit groups in base 85 over its alphabet.
#include "base/z85.hpp"

#include <array>

namespace palomire {
namespace {
// Converts between bytes and base-85 text, one 32-bit group at a time. A character's position here
// is its digit value: encoding indexes the string directly, and decoding builds the reverse table
// from it, so the order must not change.
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> group{};
    // Remainders come out least significant first, so the group is filled from its end: 86 leaves
    // 1, then 1, then zeros, giving "00011".
    for (int k = 4; k >= 0; --k) {
      group[static_cast<std::size_t>(k)] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::array<int, 256> index{};
  index.fill(-1);
  for (int i = 0; i < 85; ++i) index[static_cast<unsigned char>(kAlphabet[i])] = i;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits can reach 85^5 - 1 = 4437053124, more than 32 bits hold; a 32-bit value would
    // wrap and escape the range check below.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      int digit = index[static_cast<unsigned char>(text[i + k])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    // Text of valid length and alphabet can still be refused here: "#####" is five digits of 84.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace palomire

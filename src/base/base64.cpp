// Base64, RFC 4648 (https://www.rfc-editor.org/rfc/rfc4648#section-4): standard alphabet, padded.
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace palomire {
namespace {

// Converts between bytes and Base64 text by packing three bytes, or four 6-bit symbols, into a
// 24-bit number and cutting it up the other way. The decode table is built from the alphabet at
// compile time, so both directions share one definition. Decoding is strict: the whole text is
// checked for symbols, length and padding before the first byte is produced, and the spare bits of
// a short last group are checked at the end. Both public decoders use the same template and differ
// in the container they fill.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

// The byte is reported as a number, which keeps control characters readable: a line feed at offset
// 4 gives "Invalid symbol 10, offset 4."
std::unexpected<Error> invalid_symbol(unsigned char byte, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(byte), offset));
}

template <typename Out>
Result<Out> decode_into(std::string_view text) {
  // Find where the data symbols end: at the first "=" or at the end of the text.
  std::size_t data_end = 0;
  // Every data symbol is validated here, so the loops below use the table without checking for the
  // marker. Whitespace and line breaks are rejected as well.
  while (data_end < text.size() && text[data_end] != '=') {
    auto byte = static_cast<unsigned char>(text[data_end]);
    if (kDecode[byte] == kNotInAlphabet) return invalid_symbol(byte, data_end);
    ++data_end;
  }
  // Only padding may follow the first "=".
  for (std::size_t i = data_end; i < text.size(); ++i) {
    if (text[i] != '=') return invalid_symbol(static_cast<unsigned char>(text[i]), i);
  }
  // A group of 4 symbols makes 3 bytes; a final group of 2 or 3 symbols makes 1 or 2 bytes and
  // must be padded to 4; a final group of 1 symbol encodes nothing.
  const std::size_t remainder = data_end % 4;
  if (remainder == 1) return fail(fmt::format("Invalid input length: {}", data_end));
  const std::size_t padding = text.size() - data_end;
  // Remainders 0, 2 and 3 need 0, 2 and 1 padding characters. The outer % 4 turns the 4 for a
  // complete group into 0, so "TWFu====" fails just as the unpadded "TQ" does.
  if (padding != (4 - remainder) % 4) return fail("Invalid padding");

  Out out;
  out.reserve(data_end / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= data_end; i += 4) {
    // "TWFu" has the values 19, 22, 5 and 46, which combine to 0x4D616E: the bytes of "Man".
    std::uint32_t n = (std::uint32_t{kDecode[static_cast<unsigned char>(text[i])]} << 18) |
                      (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 1])]} << 12) |
                      (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 2])]} << 6) |
                      std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 3])]};
    out.push_back(static_cast<typename Out::value_type>(n >> 16));
    out.push_back(static_cast<typename Out::value_type>((n >> 8) & 0xFF));
    out.push_back(static_cast<typename Out::value_type>(n & 0xFF));
  }
  if (remainder != 0) {
    // The last symbol's spare low bits must be zero, so that every byte string has exactly one
    // accepted encoding.
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < remainder; ++k)
      n |= std::uint32_t{kDecode[static_cast<unsigned char>(text[i + k])]} << (18 - 6 * k);
    const std::size_t last = i + remainder - 1;
    // Two symbols carry 12 bits for one byte and three carry 18 bits for two, so everything below
    // the top 8 or 16 bits must be zero. "TQ==" gives 0x4D0000 and decodes to "M"; "TR==" gives
    // 0x4D1000 and is refused at offset 1.
    const std::uint32_t spare_mask = remainder == 2 ? 0xFFFF : 0xFF;
    if ((n & spare_mask) != 0) return invalid_symbol(static_cast<unsigned char>(text[last]), last);
    out.push_back(static_cast<typename Out::value_type>(n >> 16));
    if (remainder == 3) out.push_back(static_cast<typename Out::value_type>((n >> 8) & 0xFF));
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The exact length, with a partial group rounded up: 5 bytes give 7 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                      std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits, which is what the decoder's spare-bit check expects. The
    // single byte "M" becomes 0x4D0000, symbols 19 and 16, and so "TQ==".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Views the characters as bytes without copying them; embedded NUL characters are encoded like
// others.
std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode_into<std::vector<std::uint8_t>>(text);
}

// The result is raw bytes in a string: it may contain NUL characters and is not checked to be
// valid UTF-8. Empty text decodes to an empty string.
Result<std::string> base64_decode_to_string(std::string_view text) {
  return decode_into<std::string>(text);
}

}  // namespace palomire

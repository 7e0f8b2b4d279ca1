// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4): an encoder and a
// strict decoder that accepts only the canonical encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace palomire {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Fails with one of:
//   "Invalid symbol {byte}, offset {offset}."  a byte outside the alphabet, a data symbol after
//                                              padding, or a last symbol with non-zero spare bits
//                                              (byte as a decimal number, offset from 0)
//   "Invalid input length: {count}"            the data symbols (padding not counted) leave one
//                                              symbol over, which cannot encode a byte
//   "Invalid padding"                          padding missing, too long or too short
// No whitespace or line breaks are accepted.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// As base64_decode, returning the bytes as a string.
Result<std::string> base64_decode_to_string(std::string_view text);

}  // namespace palomire

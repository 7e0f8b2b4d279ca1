// Z85 encoding (ZeroMQ RFC 32, https://rfc.zeromq.org/spec/32/): 4 bytes -> 5 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace palomire {

// The input length must be a multiple of 4; nullopt otherwise.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// nullopt when the length is not a multiple of 5 or a character is outside the alphabet.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace palomire

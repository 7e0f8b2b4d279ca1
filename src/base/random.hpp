// Bytes from the system's cryptographically secure random source (one file per OS).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace palomire {

// Fills `out` completely or fails with the system's error text.
Result<void> secure_random(std::span<std::uint8_t> out);

// A random version-4 UUID, 36 lower-case characters (8-4-4-4-12). Fails as secure_random does.
Result<std::string> random_uuid_v4();

}  // namespace palomire

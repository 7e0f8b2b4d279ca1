// The part of the atomic file replacement that is the same on every system.
#include "services/window_state/atomic_file.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "base/random.hpp"

namespace palomire {

Result<std::filesystem::path> atomic_write_temp_path(const std::filesystem::path& path) {
  // Same folder, so that the rename never crosses file systems.
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = secure_random(bytes); !r) return fail(r.error_text());
  std::string suffix = ".";
  for (std::uint8_t b : bytes) suffix += fmt::format("{:02x}", b);
  suffix += ".tmp";
  std::filesystem::path temp = path;
  temp += suffix;
  return temp;
}

}  // namespace palomire

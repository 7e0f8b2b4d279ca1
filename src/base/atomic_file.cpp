// The part of the atomic file replacement that is the same on every system.
#include "base/atomic_file.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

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

Result<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  // One byte past the limit tells a larger file from one of exactly that size.
  std::string content(max_bytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > max_bytes)
    return fail(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
  return content;
}

}  // namespace palomire

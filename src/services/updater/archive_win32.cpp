// ZIP extraction on Windows: libzip is linked into the program.
#include "services/updater/archive.hpp"

namespace palomire::updater {

Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
    const ArchiveLimits& limits) {
  return extract_zip_with_libzip(bytes, dir, limits);
}

}  // namespace palomire::updater

// ZIP update packages in the Windows build: not in this build. libzip has no mingw build where the
// program is built; setup programs and installer packages that are not zipped install as usual.
#include "services/updater/archive.hpp"

namespace palomire::updater {

Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip(std::span<const std::uint8_t>,
                                                                      const std::filesystem::path&,
                                                                      const ArchiveLimits&) {
  return fail("this Windows build cannot extract ZIP update packages");
}

}  // namespace palomire::updater

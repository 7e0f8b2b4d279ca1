// Windows installs its own package kinds only (installer.hpp); the Linux ones are not updates of
// this build.
#include "services/updater/installer.hpp"
#include "services/updater/package_install.hpp"

namespace palomire::updater {

PendingStart::~PendingStart() = default;

Result<std::unique_ptr<PendingStart>> install_linux_package(std::span<const std::uint8_t>,
                                                            const LinuxInstallInputs&) {
  return fail(std::string(kInvalidBinaryFormat));
}

}  // namespace palomire::updater

// Windows installs its own package kinds only (installer.hpp); the Linux ones are not updates of
// this build.
#include "services/updater/installer.hpp"
#include "services/updater/package_install.hpp"

namespace palomire::updater {

PendingStart::~PendingStart() = default;

std::optional<UserInstall> user_install_of(const std::filesystem::path&,
                                           const std::filesystem::path&) {
  return std::nullopt;
}

std::string detect_bundle_type(const std::filesystem::path&, const std::filesystem::path&) {
  return "nsis";
}

Result<std::unique_ptr<PendingStart>> install_linux_package(std::span<const std::uint8_t>,
                                                            const LinuxInstallInputs&) {
  return fail(std::string(kInvalidBinaryFormat));
}

}  // namespace palomire::updater

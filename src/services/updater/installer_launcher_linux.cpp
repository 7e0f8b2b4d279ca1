// Linux: the packages this updater knows are Windows installers; none of them can run here, so
// the launcher refuses with a text that says so (replacing an AppImage comes later).
#include <fmt/format.h>

#include "services/updater/installer.hpp"

namespace palomire::updater {
namespace {

class LinuxInstallerLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand& command) override {
    return fail(fmt::format(
        "installing updates is not supported on Linux yet: {} is a Windows {} and cannot be "
        "started here",
        command.package.filename().string(),
        command.kind == InstallerKind::Nsis ? "setup program" : "installer package"));
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_platform_installer_launcher() {
  return std::make_unique<LinuxInstallerLauncher>();
}

}  // namespace palomire::updater

// Linux: Windows installers cannot run here. The Linux packages are recognised before a launcher
// is asked (package_install.hpp), so what reaches this one is of no format Linux installs.
#include "services/updater/installer.hpp"

namespace palomire::updater {
namespace {

class LinuxInstallerLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand&) override {
    return fail(std::string(kInvalidBinaryFormat));
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_platform_installer_launcher() {
  return std::make_unique<LinuxInstallerLauncher>();
}

}  // namespace palomire::updater

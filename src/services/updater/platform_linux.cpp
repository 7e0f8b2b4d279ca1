// The Linux build: target "linux"; the package kind is that of the installation the program runs
// from, so that one build serves the Debian package and the user-space install alike.
#include <cstdlib>
#include <filesystem>

#include "services/updater/package_install.hpp"
#include "services/updater/platform.hpp"
#include "services/updater/platform_arch.hpp"

namespace palomire::updater {

std::string_view build_target() { return "linux"; }
std::string_view build_arch() { return compiled_arch(); }
std::string_view build_bundle_type() {
  static const std::string kKind = [] {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string(kBundleUnknown);
    const char* home = std::getenv("HOME");
    return detect_bundle_type(executable, home ? home : "");
  }();
  return kKind;
}

}  // namespace palomire::updater

// The Windows build, delivered by a setup program of the NSIS kind.
#include "services/updater/platform.hpp"
#include "services/updater/platform_arch.hpp"

namespace palomire::updater {

std::string_view build_target() { return "windows"; }
std::string_view build_arch() { return compiled_arch(); }
std::string_view build_bundle_type() { return kBundleNsis; }

}  // namespace palomire::updater

// The Linux build: target "linux"; a plain install carries no package kind.
#include "services/updater/platform.hpp"
#include "services/updater/platform_arch.hpp"

namespace palomire::updater {

std::string_view build_target() { return "linux"; }
std::string_view build_arch() { return compiled_arch(); }
std::string_view build_bundle_type() { return "unknown"; }

}  // namespace palomire::updater

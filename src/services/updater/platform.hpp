// What this build is, for the update endpoints and the package choice (one file per OS).
#pragma once

#include <string_view>

namespace palomire::updater {

// "windows" on the Windows build, "linux" on the Linux build.
std::string_view build_target();
// The processor architecture: "x86_64", "aarch64", "i686" or "armv7".
std::string_view build_arch();
// The kind of package that delivers this build: "nsis" on Windows; on Linux the installation the
// program runs from: "tar" (user-space install), "deb", or "unknown" (a build folder, say).
std::string_view build_bundle_type();

}  // namespace palomire::updater

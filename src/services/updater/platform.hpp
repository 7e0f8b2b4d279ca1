// What this build is, for the update endpoints and the package choice (one file per OS).
#pragma once

#include <string_view>

namespace palomire::updater {

// The kinds of package that deliver a build (build_bundle_type).
inline constexpr std::string_view kBundleNsis = "nsis";
inline constexpr std::string_view kBundleTar = "tar";
inline constexpr std::string_view kBundleDeb = "deb";
inline constexpr std::string_view kBundleUnknown = "unknown";

// "windows" on the Windows build, "linux" on the Linux build.
std::string_view build_target();
// The processor architecture: "x86_64", "aarch64", "i686" or "armv7".
std::string_view build_arch();
// The kind of package that delivers this build: "nsis" on Windows; on Linux the installation the
// program runs from: "tar" (user-space install), "deb", or "unknown" (a build folder, say).
std::string_view build_bundle_type();

}  // namespace palomire::updater

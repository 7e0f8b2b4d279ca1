// The processor architecture of the build, shared by the per-OS platform files.
#pragma once

#include <string_view>

namespace palomire::updater {

constexpr std::string_view compiled_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__) || defined(_M_ARM)
  return "armv7";
#else
#error "unknown processor architecture"
#endif
}

}  // namespace palomire::updater

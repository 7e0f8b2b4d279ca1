// The values fixed by the build (CMake cache variables); see cmake/settings.cmake.
#pragma once

#include <array>
#include <string_view>

namespace palomire {

struct BuildSettings {
  std::string_view client_origin;                    // https origin of the web client
  std::array<std::string_view, 2> update_endpoints;  // manifest URL templates, in order
  std::string_view update_pubkey;                    // Base64 of the minisign public-key file
  std::string_view test_ca_path;                     // test builds only; empty otherwise
  // The program's version: the project's, or another one for the tests of updates.
  std::string_view version;
};

// The settings this executable was linked with. Thread-safe, never fails.
const BuildSettings& build_settings();

}  // namespace palomire

// The product's facts, defined once: the configuration record, the program's own constants and
// the back-ends all read them from here. The version is a build setting
// (config/build_settings.hpp).
#pragma once

#include <string>
#include <string_view>

namespace palomire {

inline constexpr std::string_view kProductName = "Palomire";
// Reverse-domain form: names the per-user folders, the desktop entry and the notification identity.
inline constexpr std::string_view kIdentifier = "io.lumrok.palomire";

// What `palomire --version` answers for `version` ("palomire 2.13.1", one line): the front end
// writes it, and the updater's install of a new version reads it back from the new program.
inline std::string version_answer(std::string_view version) {
  return "palomire " + std::string(version);
}

// The text of the client base URL: this build's client origin followed by /palomire/web/, parsed
// and serialised once. Empty when the build's origin does not parse (the record then stops the
// start). The program reads the parsed URL from the record (AppConfig::client_base_url).
const std::string& client_base_url();

}  // namespace palomire

// The program's name and identifier: what the configuration record carries and what the front end
// needs before anything else is loaded. The version is a build setting (config/build_settings.hpp).
#pragma once

#include <string_view>

namespace palomire {

inline constexpr std::string_view kProductName = "Palomire";
// Names the instance lock and socket, the desktop entry, the data folders.
inline constexpr std::string_view kAppIdentifier = "io.lumrok.palomire";

}  // namespace palomire

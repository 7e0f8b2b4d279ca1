// The program's name, version and identifier: what the configuration record carries and what the
// front end needs before anything else is loaded.
#pragma once

#include <string_view>

namespace palomire {

inline constexpr std::string_view kProductName = "Palomire";
inline constexpr std::string_view kProductVersion = "2.13.1";
// Names the instance lock and socket, the desktop entry, the data folders.
inline constexpr std::string_view kAppIdentifier = "io.lumrok.palomire";

}  // namespace palomire

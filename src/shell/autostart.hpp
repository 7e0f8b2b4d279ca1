// Starting the program when the user logs in: on Linux an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that the program writes and removes itself.
// An entry of that name that the program did not write is the user's and is left alone.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

// Where the entry is (empty when the folder cannot be named).
std::filesystem::path autostart_entry_path(std::string_view identifier);
// Whether the program's own entry is there and not turned off (Hidden=true).
bool autostart_enabled(std::string_view identifier);
// Writes the entry (starting `program`) or removes it. Fails with the reason, and when an
// entry that is not the program's own is in the way.
Result<void> set_autostart(std::string_view identifier, std::string_view product_name,
                           const std::filesystem::path& program, bool enabled);

}  // namespace palomire

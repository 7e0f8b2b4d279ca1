// The per-user folders of the program (one implementation file per OS).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

// Roaming application data for `identifier` (window state). Linux: $XDG_CONFIG_HOME/identifier.
Result<std::filesystem::path> roaming_app_folder(std::string_view identifier);
// Local application data for `identifier` (web-view data). Linux: $XDG_DATA_HOME/identifier.
Result<std::filesystem::path> local_app_folder(std::string_view identifier);
// Web-view caches. Linux: $XDG_CACHE_HOME/identifier.
Result<std::filesystem::path> cache_app_folder(std::string_view identifier);
// The log folder. Linux: $XDG_STATE_HOME/identifier/logs.
Result<std::filesystem::path> log_folder(std::string_view identifier);

}  // namespace palomire

// The per-user folders of the program (one implementation file per OS).
#pragma once

#include <cstddef>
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
// The user's Downloads folder. Windows only (on Linux the desktop names it: the GTK back-end).
Result<std::filesystem::path> downloads_folder();

// Others may read a home folder; what the program keeps is the user's alone. On Linux a folder
// is 0700 and a file 0600; on Windows both inherit the access list of the user's profile.

// Creates `folder` (one of the program's own) and its missing parents, each new one owner-only,
// and takes group and other access from `folder` itself when an older version left it open.
// Parents that exist stay as the user has them. Fails with the system's reason.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Takes group and other access from every folder and file below `folder` (one of the program's
// own, where a library writes after the user's umask); links are neither changed nor followed.
// Walks at most `max_entries` entries.
void make_private_below(const std::filesystem::path& folder, std::size_t max_entries = 100000);

}  // namespace palomire

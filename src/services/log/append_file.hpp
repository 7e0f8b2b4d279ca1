// Opening a file for appending by its native path (wide on Windows, so user names outside the
// ANSI code page work).
#pragma once

#include <cstdio>
#include <filesystem>

namespace palomire {

// Opens (creating if missing, owner-only) for binary appending; nullptr with errno set on
// failure.
std::FILE* open_for_append(const std::filesystem::path& path);

}  // namespace palomire

// Extraction of ZIP update packages (libzip) into a private folder, refusing entries that would
// land outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/minisign.hpp"
#include "base/result.hpp"

namespace palomire::updater {

// Where an entry name may be written below `dir`: nullopt for a name that is empty, absolute
// (a leading "/" or "\", a drive letter), holds a ":" or a ".." segment, or would resolve outside
// `dir`. Both "/" and "\" separate segments, as the Windows installer's file system would read
// them.
std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path& dir,
                                                     std::string_view name);

struct ArchiveLimits {
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
  std::size_t max_entries = 10000;
};

// Extracts every acceptable entry of the archive in `bytes` into `dir` (which must exist and be
// empty). Refused names and links are skipped with a warning and nothing is written for them.
// Returns the digest of each file written, by path, for the check before the installer starts.
Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
    const ArchiveLimits& limits = {});
// extract_zip's work, over libzip. On Linux libzip brings libcrypto, so this lives with the
// updater's HTTP client (http_client_library.hpp), and extract_zip reaches it there.
Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip_with_libzip(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
    const ArchiveLimits& limits);

}  // namespace palomire::updater

// Extraction of the user-space install's packages: a tar archive (ustar with pax or GNU long
// names) compressed with zstd, unpacked below one top folder into a private folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "services/updater/archive.hpp"

namespace palomire::updater {

// Unpacks every entry of the archive in `bytes` into `dir` (which must exist and be empty), each
// name with the leading folder `top` (for example "palomire-2.14.0") removed. Unlike the ZIP
// extraction of the Windows packages, which only skips a bad entry, one bad entry fails the whole
// archive: this folder becomes the program itself, and a program with a file left out is broken.
// Refused: names outside `top`, absolute names, ".." segments, names and link targets that hold a
// NUL byte, entries that would be written through a link (every folder on the way is opened
// without following links, whatever order the entries come in), second entries of one name, links
// whose target is absolute, lies outside `dir` or passes through another link of the archive
// (judged once every entry is known), hard links, devices and pipes, and archives past the limits
// (the bytes of the decompressed stream, not only of the files, count against the total). The
// archive is decompressed as a stream and each file written as it comes: memory stays within a
// few hundred KiB plus the decoder's window (at most 16 MiB), whatever the archive's size. Files
// get mode 0755 when the archive gives them any execute bit, else 0644; everything is on disk
// (the file system synced) before this returns. On failure, what was written stays for the
// caller to remove.
Result<void> extract_tar_zst(std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
                             std::string_view top, const ArchiveLimits& limits = {});

}  // namespace palomire::updater

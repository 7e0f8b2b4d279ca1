// Names for files the program saves on the user's behalf (downloads): taken from outside text,
// never replacing a file that is already there.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

// The name a download is saved under, from the name the page or server suggests: one name (no
// folder parts), no control characters, not hidden (leading dots go, so that a page cannot leave
// start-up files such as ".profile" behind) and never empty ("download").
std::string download_file_name(std::string_view suggested);

inline constexpr std::size_t kMaxFileNameBytes = 255;
// Names tried before giving up: "name (1)" up to "name (9999)".
inline constexpr unsigned kMaxFileNameNumber = 9999;

// The n-th alternative to `name`: n = 0 is the name itself, then "notes.txt" -> "notes (1).txt",
// "archive.tar.gz" -> "archive (1).tar.gz", "README" -> "README (1)". The result stays within
// `max_bytes` (the stem is shortened at a character boundary; the number and the extension stay,
// for which `max_bytes` leaves room: 32 bytes are enough).
std::string numbered_file_name(std::string_view name, unsigned n,
                               std::size_t max_bytes = kMaxFileNameBytes);

// How long a numbered name may be so that each of `companion_suffixes` still fits after it. The
// suffixes are the caller's own few bytes; a longer one could only leave no room at all.
std::size_t room_before_companions(std::span<const std::string_view> companion_suffixes);

// Creates an empty file in `folder` under `name` or the first numbered alternative for which the
// name and each of its companions are free, and returns its path. A companion is the name
// followed by one of `companion_suffixes`: the files a writer makes beside the file before it
// takes the file's name (".part", a backup "~"); the name is shortened so that the companions'
// names are valid names too. The file is created exclusively (a file that appears meanwhile is
// never opened, a link never followed); nothing that exists is touched. Fails with the system's
// reason. file_names_linux.cpp and file_names_win32.cpp; on Windows a name with a character
// Windows reserves for paths or streams, or naming a device, is refused.
Result<std::filesystem::path> create_unused_file(
    const std::filesystem::path& folder, std::string_view name,
    std::span<const std::string_view> companion_suffixes = {});

}  // namespace palomire

// Names for files the program saves on the user's behalf (downloads): taken from outside text,
// never replacing a file that is already there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

// The name a download is saved under, from the name the page or server suggests: one name (no
// folder parts), no control characters, not hidden (leading dots go, so that a page cannot leave
// start-up files such as ".profile" behind) and never empty ("download").
std::string download_file_name(std::string_view suggested);

// The n-th alternative to `name`: n = 0 is the name itself, then "notes.txt" -> "notes (1).txt",
// "archive.tar.gz" -> "archive (1).tar.gz", "README" -> "README (1)". The result stays within
// kMaxFileNameBytes (the stem is shortened at a character boundary).
std::string numbered_file_name(std::string_view name, unsigned n);

inline constexpr std::size_t kMaxFileNameBytes = 255;
// Names tried before giving up: "name (1)" up to "name (9999)".
inline constexpr unsigned kMaxFileNameNumber = 9999;

// Creates an empty file in `folder` under `name` or the first free numbered alternative, created
// exclusively (a file that appears meanwhile is never opened, a link never followed), and returns
// its path. Nothing that exists is touched. Linux only so far (file_names_linux.cpp).
Result<std::filesystem::path> create_unused_file(const std::filesystem::path& folder,
                                                 std::string_view name);

}  // namespace palomire

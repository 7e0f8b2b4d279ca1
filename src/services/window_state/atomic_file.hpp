// Replacing a file's content so that a crash or a failing write never leaves it half written:
// the bytes go to a temporary file in the same folder, are flushed, and the temporary file is
// renamed over the old one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

enum class AtomicWriteStep { Create, Write, Flush, Rename };

// Test hook: returning true for a step makes it fail as if the system had refused it (a failing
// Write step stores part of the bytes first, as a full disk would).
using AtomicWriteFault = std::function<bool(AtomicWriteStep)>;

// On failure the old file is untouched and the temporary file removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteFault& fault = {});

// The temporary file's name for `path` (same folder).
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& path);

}  // namespace palomire

// Replacing a file's content so that a crash or a failing write never leaves it half written:
// the bytes go to a new temporary file of its own in the same folder (owner-only access), are
// flushed, and the temporary file is renamed over the old one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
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

// A fresh name for a temporary file beside `path`: "<file name>.<16 random hex digits>.tmp", so
// that nobody can plant anything at it beforehand and two writers (two instances of the program)
// never share one. The caller creates it exclusively, without following a link, and tries
// another name when it is taken. Fails when the system gives no random bytes.
Result<std::filesystem::path> atomic_write_temp_path(const std::filesystem::path& path);

// How many fresh names a write tries before it gives up.
inline constexpr int kAtomicWriteNameAttempts = 16;

}  // namespace palomire

namespace palomire {

// A whole small file: fails when it cannot be opened or read ("cannot read <path>: <reason>"),
// and when it holds more than `max_bytes` bytes ("<path> is larger than <max_bytes> bytes"),
// reading no more than one byte past the limit.
Result<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace palomire

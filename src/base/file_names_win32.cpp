// Exclusive creation of a download's file on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/file_names.hpp"
#include "base/wide_text.hpp"

namespace palomire {
namespace {

// UTF-8 on every system, so that messages never fail to convert a user's folder name.
std::string display_path(const std::filesystem::path& path) { return narrow(path.wstring()); }

std::string failure(const char* what, const std::filesystem::path& path, DWORD error) {
  return fmt::format("{} {} (error {})", what, display_path(path), error);
}

// Whether something (a file, a folder, a link, dangling or not) has this name.
Result<bool> taken(const std::filesystem::path& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return fail(failure("cannot look at", path, error));
}

// A name that Windows would read as something else: ':' names a stream of another file, the
// other characters are not allowed in names; the download names of the web engine never hold them.
bool holds_reserved_characters(std::string_view name) {
  return name.find_first_of("<>:\"|?*/\\") != std::string_view::npos ||
         std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

Result<std::filesystem::path> create_unused_file(
    const std::filesystem::path& folder, std::string_view name,
    std::span<const std::string_view> companion_suffixes) {
  if (name.empty() || holds_reserved_characters(name))
    return fail(fmt::format("\"{}\" is not a name Windows can give a file", name));
  const std::size_t room = room_before_companions(companion_suffixes);
  for (unsigned n = 0; n <= kMaxFileNameNumber; ++n) {
    const std::string file = numbered_file_name(name, n, room);
    bool companion_taken = false;
    for (std::string_view suffix : companion_suffixes) {
      auto seen = taken(folder / widen(fmt::format("{}{}", file, suffix)));
      if (!seen) return fail(seen.error_text());
      if (*seen) {
        companion_taken = true;
        break;
      }
    }
    if (companion_taken) continue;
    std::filesystem::path candidate = folder / widen(file);
    // CREATE_NEW fails on any name that exists, a link's included (which is never followed).
    HANDLE handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // A device name ("NUL", "COM1.txt") opens the device, not a new file.
      const bool disk_file = ::GetFileType(handle) == FILE_TYPE_DISK;
      ::CloseHandle(handle);
      if (!disk_file)
        return fail(fmt::format("{} names a device, not a file", display_path(candidate)));
      return candidate;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    // A folder of that name is refused as access denied.
    if (error == ERROR_ACCESS_DENIED) {
      auto seen = taken(candidate);
      if (seen && *seen) continue;
    }
    return fail(failure("cannot create", candidate, error));
  }
  return fail(fmt::format("no free name for {} in {}", name, display_path(folder)));
}

}  // namespace palomire

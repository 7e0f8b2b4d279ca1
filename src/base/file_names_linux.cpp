// Exclusive creation of a download's file on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_descriptor_linux.hpp"
#include "base/file_names.hpp"

namespace palomire {

Result<std::filesystem::path> create_unused_file(
    const std::filesystem::path& folder, std::string_view name,
    std::span<const std::string_view> companion_suffixes) {
  const std::size_t room = room_before_companions(companion_suffixes);
  for (unsigned n = 0; n <= kMaxFileNameNumber; ++n) {
    const std::string file = numbered_file_name(name, n, room);
    bool taken = false;
    for (std::string_view suffix : companion_suffixes) {
      const std::filesystem::path companion = folder / (file + std::string(suffix));
      struct stat seen {};
      if (::lstat(companion.c_str(), &seen) == 0) {
        taken = true;
        break;
      }
      if (errno != ENOENT)
        return fail("cannot look at " + companion.string() + ": " + std::strerror(errno));
    }
    if (taken) continue;
    std::filesystem::path candidate = folder / file;
    // The user's document, not the program's: the usual mode, less the user's umask.
    const FileDescriptor fd(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return candidate;
    if (errno != EEXIST)
      return fail("cannot create " + candidate.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + std::string(name) + " in " + folder.string());
}

}  // namespace palomire

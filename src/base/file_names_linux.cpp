// Exclusive creation of a download's file on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_names.hpp"

namespace palomire {

Result<std::filesystem::path> create_unused_file(const std::filesystem::path& folder,
                                                 std::string_view name) {
  for (unsigned n = 0; n <= kMaxFileNameNumber; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(name, n);
    // The user's document, not the program's: the usual mode, less the user's umask.
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      return fail("cannot create " + candidate.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + std::string(name) + " in " + folder.string());
}

}  // namespace palomire

// Opening a file for appending on Linux: the user's alone (0600), even when an older version
// left it open to others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_descriptor_linux.hpp"
#include "services/log/append_file.hpp"

namespace palomire {

std::FILE* open_for_append(const std::filesystem::path& path) {
  // O_CLOEXEC: the descriptor is not inherited by programs we start (the installer, the browser).
  // Links are followed: the folder is the user's alone, so only the user can have put one there.
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return nullptr;
  // Only a plain file is the program's to change (never a device a link leads to).
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    (void)::fchmod(fd.get(), st.st_mode & 07700);
  std::FILE* file = ::fdopen(fd.get(), "ab");
  if (file != nullptr) (void)fd.release();  // the stream closes it from now on
  return file;
}

}  // namespace palomire

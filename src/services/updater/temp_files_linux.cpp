// Temporary installer files on Linux: mkdir(2) with mode 0700, open(2) with O_EXCL | O_NOFOLLOW.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "base/random.hpp"
#include "services/updater/temp_files.hpp"

namespace palomire::updater {

// Creates folders and files that must not exist beforehand, and hashes a file's content, with
// direct system calls. Both opens refuse a symbolic link as the last part of the path, and their
// descriptors are not inherited by a program started later. Reads and writes interrupted by a
// signal are repeated.
NewFolder make_new_private_folder(const std::filesystem::path& path) {
  if (mkdir(path.c_str(), 0700) == 0) return NewFolder::Made;
  return errno == EEXIST ? NewFolder::Exists : NewFolder::Failed;
}

Result<void> write_new_file(const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) return fail(fmt::format("failed to create {}: {}", path.string(), std::strerror(errno)));
  if (const int error = write_all(fd.get(), bytes); error != 0)
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(error)));
  if (fsync(fd.get()) != 0 || fd.close() != 0)
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
  return ok();
}

Result<Blake2b512Digest> digest_of_file(const std::filesystem::path& path) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(fmt::format("failed to read {}: {}", path.string(), std::strerror(errno)));
  Blake2b512 hasher;
  std::vector<std::uint8_t> buffer(1u << 20);
  for (;;) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail(fmt::format("failed to read {}: {}", path.string(), std::strerror(errno)));
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish();
}

}  // namespace palomire::updater

// Atomic file replacement on Linux: write a new temporary file (0600), fsync it, rename it over the
// target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/atomic_file.hpp"

namespace palomire {
namespace {

bool faulted(const AtomicWriteFault& fault, AtomicWriteStep step) { return fault && fault(step); }

std::string failure(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself survive a power cut; failing here changes nothing for the caller.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteFault& fault) {
  std::filesystem::path temp = path;
  int fd = -1;
  int create_error = EEXIST;
  for (int attempt = 0; attempt < kAtomicWriteNameAttempts && fd < 0 && create_error == EEXIST;
       ++attempt) {
    auto name = atomic_write_temp_path(path);
    if (!name)
      return fail("cannot create a temporary file for " + path.string() + ": " + name.error_text());
    temp = *name;
    if (faulted(fault, AtomicWriteStep::Create))
      return fail(failure("cannot create", temp, EACCES));
    // Only a file made here and now: whatever sits at the name (a link planted there, another
    // writer's file) is never opened.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) create_error = errno;
  }
  if (fd < 0) return fail(failure("cannot create", temp, create_error));

  auto abandon = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(failure(what, temp, error));
  };

  if (faulted(fault, AtomicWriteStep::Write)) {
    (void)write_all(fd, bytes.substr(0, bytes.size() / 2));
    return abandon("cannot write", ENOSPC);
  }
  if (!write_all(fd, bytes)) return abandon("cannot write", errno);
  if (faulted(fault, AtomicWriteStep::Flush)) return abandon("cannot flush", EIO);
  if (::fsync(fd) != 0) return abandon("cannot flush", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(failure("cannot close", temp, error));
  }
  if (faulted(fault, AtomicWriteStep::Rename)) {
    ::unlink(temp.c_str());
    return fail(failure("cannot rename", temp, EXDEV));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(failure("cannot rename", temp, error));
  }
  sync_folder(path.parent_path());
  return ok();
}

}  // namespace palomire

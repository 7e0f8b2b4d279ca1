// Atomic file replacement on Linux: write a new temporary file (0600), fsync it, rename it over the
// target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/file_descriptor_linux.hpp"

namespace palomire {
namespace {

// Replaces a file by writing a temporary file beside it and renaming that over the target. The
// order carries the guarantee: the bytes are written, synced and closed before the rename makes
// them visible under the real name, so an earlier failure leaves the old file as it was. After
// creation, each failing step removes the temporary file and reports the error. The fault hook is
// asked before the create, write, flush and rename steps and yields a fixed error code for the
// step it fails.
bool faulted(const AtomicWriteFault& fault, AtomicWriteStep step) { return fault && fault(step); }

std::string failure(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteFault& fault) {
  std::filesystem::path temp = path;
  FileDescriptor fd;
  // Starting at EEXIST lets the loop run the first time. Afterwards only a taken name leads to
  // another attempt; an error such as EACCES ends the loop at once.
  int create_error = EEXIST;
  for (int attempt = 0; attempt < kAtomicWriteNameAttempts && !fd && create_error == EEXIST;
       ++attempt) {
    auto name = atomic_write_temp_path(path);
    if (!name)
      return fail("cannot create a temporary file for " + path.string() + ": " + name.error_text());
    temp = *name;
    if (faulted(fault, AtomicWriteStep::Create))
      return fail(failure("cannot create", temp, EACCES));
    // Only a file made here and now: whatever sits at the name (a link planted there, another
    // writer's file) is never opened.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) create_error = errno;
  }
  if (!fd) return fail(failure("cannot create", temp, create_error));

  // The error arrives by value, so closing and unlinking may overwrite errno without changing the
  // message.
  auto abandon = [&](const char* what, int error) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(failure(what, temp, error));
  };

  if (faulted(fault, AtomicWriteStep::Write)) {
    (void)write_all(fd.get(), bytes.substr(0, bytes.size() / 2));
    return abandon("cannot write", ENOSPC);
  }
  if (const int error = write_all(fd.get(), bytes); error != 0)
    return abandon("cannot write", error);
  if (faulted(fault, AtomicWriteStep::Flush)) return abandon("cannot flush", EIO);
  // Without this, a crash after the rename could leave the new name pointing at data that had not
  // reached the disk.
  if (::fsync(fd.get()) != 0) return abandon("cannot flush", errno);
  // Some file systems report a write error only at close. Linux releases the descriptor even then,
  // so just the file is left to remove.
  if (fd.close() != 0) {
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
  // The rename changes the folder, not the file, so the folder is synced too. The new content is
  // already in place, and the result is success regardless.
  sync_folder(path.parent_path());
  return ok();
}

}  // namespace palomire

// The owning descriptor, the pipe, the whole write and the folder flush over the system calls.
#include "base/file_descriptor_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace palomire {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() { return std::exchange(m_fd, -1); }

void FileDescriptor::reset(int fd) {
  if (const int old = std::exchange(m_fd, fd); old >= 0 && old != fd) ::close(old);
}

int FileDescriptor::close() {
  const int fd = release();
  return fd >= 0 ? ::close(fd) : 0;
}

Pipe open_pipe(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return {};
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void sync_folder(const std::filesystem::path& folder) {
  const FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace palomire

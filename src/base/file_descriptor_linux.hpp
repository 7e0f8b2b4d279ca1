// The pieces every Linux file writer shares: a descriptor that closes itself (and a pipe of two),
// a write that does not stop half-way and the flush of a folder's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace palomire {

// Owns one open descriptor (or none, -1) and closes it once: when destroyed, reset or closed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Hands the descriptor over; this one owns none afterwards.
  int release();
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1);
  // Closes now, for the error a close may report: close(2)'s answer (0, or -1 with errno set).
  // The descriptor is gone either way.
  int close();

 private:
  int m_fd = -1;
};

// The two ends of a new pipe (`flags` as pipe2(2) takes them); both empty, with errno set, when
// none could be made.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};
Pipe open_pipe(int flags);

// Writes all of `bytes` to `fd`, again after an interrupted or a short write. 0 once everything
// is written, else the error number (EIO for a write that took nothing).
int write_all(int fd, std::string_view bytes);
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Makes the entries of `folder` (the empty path: the current folder) durable, such as a rename
// or a link made in it. Best effort: a folder that cannot be opened or flushed changes nothing
// for the caller, whose own step has already succeeded.
void sync_folder(const std::filesystem::path& folder);

}  // namespace palomire

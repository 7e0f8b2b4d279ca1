// Temporary installer files on Windows: a new folder under the user's temporary folder (which
// only the user may enter) and files made with CREATE_NEW.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fmt/format.h>
#include <windows.h>

#include <array>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "services/updater/temp_files.hpp"

namespace palomire::updater {

// Creates folders and files that must not exist beforehand, and hashes a file's content, through
// the Win32 file calls. Paths are passed in their wide form, so names outside the ANSI code page
// work. Content moves in bounded pieces in both directions, and the handle is closed on each way
// out once it is open.
NewFolder make_new_private_folder(const std::filesystem::path& path) {
  // Without a security descriptor the new folder inherits its access rights from the parent
  // folder.
  if (CreateDirectoryW(path.wstring().c_str(), nullptr)) return NewFolder::Made;
  return GetLastError() == ERROR_ALREADY_EXISTS ? NewFolder::Exists : NewFolder::Failed;
}

Result<void> write_new_file(const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes) {
  // CREATE_NEW fails if the name is taken. Share mode 0 keeps others from opening the file until
  // this handle is closed.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(fmt::format("failed to create {}: error {}", path.string(), GetLastError()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a 32-bit count, so a piece is at most 1 GiB: 2.5 GiB go out as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return fail(fmt::format("failed to write {}: error {}", path.string(), error));
    }
    written += n;
  }
  const bool flushed = FlushFileBuffers(file);
  CloseHandle(file);
  if (!flushed)
    return fail(fmt::format("failed to write {}: error {}", path.string(), GetLastError()));
  return ok();
}

Result<Blake2b512Digest> digest_of_file(const std::filesystem::path& path) {
  // Others may read the file during the hashing, but cannot open it for writing or deletion.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(fmt::format("failed to read {}: error {}", path.string(), GetLastError()));
  Blake2b512 hasher;
  std::vector<std::uint8_t> buffer(1u << 20);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return fail(fmt::format("failed to read {}: error {}", path.string(), error));
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
  }
  CloseHandle(file);
  return hasher.finish();
}

}  // namespace palomire::updater

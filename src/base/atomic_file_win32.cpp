// Atomic file replacement on Windows: write a new temporary file, flush it to disk, move it over
// the target in one step.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "base/atomic_file.hpp"

namespace palomire {
namespace {

// UTF-8 on every system, so that messages never fail to convert a user's folder name.
std::string display_path(const std::filesystem::path& path) {
  // Replaces a file on Windows by filling a temporary file beside it and moving that over the
  // target. Creation retries while the random name is taken; then the bytes are written, flushed
  // and the handle closed before the move, so a failure up to that point leaves the old file
  // untouched. Until the handle is closed, failures go through abandon; after that, the code
  // deletes the temporary file directly. Error codes are read before any cleanup call can replace
  // them.
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An empty std::function converts to false, so the default argument injects no faults.
bool faulted(const AtomicWriteFault& fault, AtomicWriteStep step) { return fault && fault(step); }

std::string failure(const char* what, const std::filesystem::path& path, DWORD error) {
  return std::string(what) + " " + display_path(path) + " (error " + std::to_string(error) + ")";
}

// WriteFile takes a 32-bit length, so larger input goes out in pieces of at most 0x40000000 bytes
// (1 GiB): 2.5 GiB needs at least three calls. The view advances by what was really written, which
// also covers a short write. On false, the reason is still in GetLastError for the caller.
bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteFault& fault) {
  std::filesystem::path temp = path;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Starts as a "name taken" code so that the loop is entered; any other error ends the attempts.
  DWORD create_error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kAtomicWriteNameAttempts && file == INVALID_HANDLE_VALUE &&
                        (create_error == ERROR_FILE_EXISTS || create_error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    auto name = atomic_write_temp_path(path);
    if (!name)
      return fail("cannot create a temporary file for " + display_path(path) + ": " +
                  name.error_text());
    temp = *name;
    if (faulted(fault, AtomicWriteStep::Create)) {
      return fail(failure("cannot create", temp, ERROR_ACCESS_DENIED));
    }
    // CREATE_NEW: only a file made here and now, never one another writer has.
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file == INVALID_HANDLE_VALUE) create_error = ::GetLastError();
  }
  if (file == INVALID_HANDLE_VALUE) return fail(failure("cannot create", temp, create_error));

  // The handle must be closed first: the file was opened with share mode 0, so deleting it while
  // it is open would fail. GetLastError() in a call's arguments is evaluated before this body
  // runs.
  auto abandon = [&](const char* what, DWORD error) {
    ::CloseHandle(file);
    ::DeleteFileW(temp.c_str());
    return fail(failure(what, temp, error));
  };

  if (faulted(fault, AtomicWriteStep::Write)) {
    (void)write_all(file, bytes.substr(0, bytes.size() / 2));
    return abandon("cannot write", ERROR_DISK_FULL);
  }
  if (!write_all(file, bytes)) return abandon("cannot write", ::GetLastError());
  if (faulted(fault, AtomicWriteStep::Flush)) return abandon("cannot flush", ERROR_WRITE_FAULT);
  if (!::FlushFileBuffers(file)) return abandon("cannot flush", ::GetLastError());
  ::CloseHandle(file);
  if (faulted(fault, AtomicWriteStep::Rename)) {
    ::DeleteFileW(temp.c_str());
    return fail(failure("cannot rename", temp, ERROR_NOT_SAME_DEVICE));
  }
  // The handle is already closed here, as the move could not open an unshared file.
  // MOVEFILE_WRITE_THROUGH holds the call back until the move has reached the disk.
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into a
  // copy.
  if (!::MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return fail(failure("cannot rename", temp, error));
  }
  return ok();
}

}  // namespace palomire

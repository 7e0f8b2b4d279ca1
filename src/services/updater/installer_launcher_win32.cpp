// Windows: the installer starts through the shell's execute operation with the verb "open". The
// package file stays open with writes and deletes denied from the last digest check until the
// program ends, so that nobody can swap it before the installer has read it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fmt/format.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/wide_text.hpp"
#include "services/updater/installer.hpp"

namespace palomire::updater {
namespace {

// Starts the installer command through ShellExecuteW after opening its package and hashing it
// through that same handle. launch stops before anything is started if the open, the read or the
// digest comparison fails. The handle is kept in the launcher object, which ties the file's
// protection to that object's lifetime. System error numbers become readable text here, both for
// file errors and for some of the shell's codes.
std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast of the
  // pointer's address; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no values are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return fmt::format("system error {}", code);
  std::string text = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

class Win32InstallerLauncher final : public InstallerLauncher {
 public:
  // Closing the handle ends the denial of writes and deletes, so the launcher has to stay alive
  // after launch returns.
  ~Win32InstallerLauncher() override {
    if (m_lock != INVALID_HANDLE_VALUE) CloseHandle(m_lock);
  }

  Result<void> launch(const InstallerCommand& command) override {
    if (auto r = lock_and_check(command.package, command.package_digest); !r) return r;
    const std::wstring file = command.file.wstring();
    const std::wstring parameters = widen(command.parameter_text());
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    // The returned handle is only a number to compare: above 32 means started, and 32 or less is
    // an error code.
    if (result > 32) return ok();
    return fail(shell_execute_error_text(result, &system_message));
  }

 private:
  Result<void> lock_and_check(const std::filesystem::path& package,
                              const Blake2b512Digest& expected) {
    if (m_lock != INVALID_HANDLE_VALUE) CloseHandle(m_lock);
    // Sharing only reads lets the installer open the package too, while the open itself fails if
    // another process already holds the file for writing.
    m_lock = CreateFileW(package.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_lock == INVALID_HANDLE_VALUE)
      return fail(fmt::format("failed to open {}: {}", package.string(),
                              system_message(static_cast<int>(GetLastError()))));
    Blake2b512 hasher;
    std::vector<std::uint8_t> buffer(1u << 20);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(m_lock, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        return fail(fmt::format("failed to read {}: {}", package.string(),
                                system_message(static_cast<int>(GetLastError()))));
      // A successful read of zero bytes marks the end of the file. A 2.5 MiB package takes reads
      // of 1, 1 and 0.5 MiB, then the empty one.
      if (read == 0) break;
      hasher.update(std::span<const std::uint8_t>(buffer.data(), read));
    }
    if (hasher.finish() != expected)
      return fail(
          fmt::format("the installer file {} changed after it was written", package.string()));
    return ok();
  }

  HANDLE m_lock = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_platform_installer_launcher() {
  return std::make_unique<Win32InstallerLauncher>();
}

}  // namespace palomire::updater

// The parts of the temporary files that are the same on every OS.
#include "services/updater/temp_files.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/random.hpp"

namespace palomire::updater {

// Makes a randomly named folder under the system's temporary folder and deletes it with its
// content when the owning object goes. Creation returns the first folder reported as newly made; a
// taken name leads to a new draw, up to eight in all, and a plain failure ends the loop at once.
// Ownership follows m_path: a move empties the source's path, and the destructor skips an empty
// one.
Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(std::string(kTempDirFailed));
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 16> random{};
    if (!secure_random(random)) return fail(std::string(kTempDirFailed));
    std::string name(prefix);
    for (auto b : random) name += fmt::format("{:02x}", b);
    std::filesystem::path path = base / name;
    const NewFolder made = make_new_private_folder(path);
    if (made == NewFolder::Made) return TempDir(std::move(path));
    if (made == NewFolder::Failed) break;
  }
  return fail(std::string(kTempDirFailed));
}

TempDir::TempDir(TempDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_keep(other.m_keep) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    this->~TempDir();
    m_path = std::exchange(other.m_path, {});
    m_keep = other.m_keep;
  }
  return *this;
}

TempDir::~TempDir() {
  if (m_path.empty() || m_keep) return;
  std::error_code ec;
  // With an error_code, a file that cannot be removed does not throw out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace palomire::updater

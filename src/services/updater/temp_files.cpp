// The parts of the temporary files that are the same on every OS.
#include "services/updater/temp_files.hpp"

#include <utility>

namespace palomire::updater {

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
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace palomire::updater

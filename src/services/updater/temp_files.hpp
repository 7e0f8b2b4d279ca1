// Private temporary folders and files for installer packages (one implementation file per OS):
// unpredictable names, readable by the user only, never following a planted link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/minisign.hpp"
#include "base/result.hpp"

namespace palomire::updater {

inline constexpr std::string_view kTempDirFailed = "failed to create temporary directory";

// A new folder under the system's temporary folder, removed with the object unless kept.
class TempDir {
 public:
  // Fails with kTempDirFailed.
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return m_path; }
  // The installer runs from the folder after the program has ended: leave it in place.
  void keep() { m_keep = true; }

 private:
  explicit TempDir(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
  bool m_keep = false;
};

enum class NewFolder { Made, Exists, Failed };
// Creates the folder `path`, for the user alone, where nothing of that name exists (per OS).
NewFolder make_new_private_folder(const std::filesystem::path& path);

// Creates `path`, which must not exist yet, with `bytes` as its content; the user alone may
// read it. Links are not followed.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The BLAKE2b-512 digest of a file's content as it is on disk now.
Result<Blake2b512Digest> digest_of_file(const std::filesystem::path& path);

}  // namespace palomire::updater

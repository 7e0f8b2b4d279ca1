// Installing the Linux packages: the user-space install ("tar": a tar.zst unpacked into a new
// version folder, then the launcher link switched) and the system-wide Debian package ("deb",
// handed to the system's package installer). One implementation file per OS; Windows knows
// neither kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/product.hpp"
#include "services/updater/archive.hpp"
#include "services/updater/platform.hpp"

namespace palomire::updater {

// The folder under the user's data folder that holds the user-space install's versions.
inline constexpr std::string_view kUserInstallFolder = kIdentifier;

// What the updater says when this build leaves its updates to the system.
inline constexpr std::string_view kUpdatesByPackageManager =
    "this installation of Palomire is updated by the system's package manager, not by Palomire "
    "itself";

// The user-space install that holds `executable`, when it is
// <root>/versions/<version>/bin/palomire.
struct UserInstall {
  std::filesystem::path versions;  // <root>/versions
  std::string version;             // the folder name of the running version
  std::filesystem::path launcher;  // ~/.local/bin/palomire
};
std::optional<UserInstall> user_install_of(const std::filesystem::path& executable,
                                           const std::filesystem::path& home);

// A program started to run once this process has ended (the single-instance lock is free then):
// it waits on a pipe whose only writer is this process. Destroying the object lets it go early.
class PendingStart {
 public:
  explicit PendingStart(int write_end) : m_fd(write_end) {}
  PendingStart(const PendingStart&) = delete;
  PendingStart& operator=(const PendingStart&) = delete;
  ~PendingStart();

 private:
  int m_fd;
};

struct LinuxInstallInputs {
  std::string bundle_type;  // of the running installation
  std::string version;      // offered
  bool relaunch = true;
  std::vector<std::string> program_arguments;  // without the program path
  std::filesystem::path executable;            // the running program
  std::filesystem::path home;
  std::string path_variable;  // where pkexec, apt-get and xdg-open are looked up
  ArchiveLimits limits;
  // Longest wait for the new version's "--version" answer.
  int start_check_seconds = 20;
};

// Installs a verified Linux package. On success the caller ends the program with status 0 and
// keeps the returned start (if any) alive until then.
Result<std::unique_ptr<PendingStart>> install_linux_package(std::span<const std::uint8_t> package,
                                                            const LinuxInstallInputs& inputs);

// What this build is for the update check: "tar" when it runs from a user-space install, "deb"
// when the system's package database lists it, else "unknown".
std::string detect_bundle_type(const std::filesystem::path& executable,
                               const std::filesystem::path& home);

}  // namespace palomire::updater

// Installing a verified package: recognising its kind, writing it (or its archive's installer)
// to a private folder, and the command lines of the two Windows installer kinds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/minisign.hpp"
#include "base/result.hpp"
#include "services/updater/settings.hpp"
#include "services/updater/temp_files.hpp"

namespace palomire::updater {

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotInArchive =
    "binary for the current target not found in the archive";

enum class PackageFormat {
  SetupProgram,
  InstallerPackage,
  ZipArchive,
  DebianPackage,  // Linux: an ar archive whose first member is "debian-binary"
  ZstdTar,        // Linux: the user-space install's tar.zst
  Unknown
};
enum class InstallerKind { Nsis, Msi };

// A verified package that could not be installed leaves one line at ERROR with the reason, on
// every system; returns the failure to pass on.
std::unexpected<Error> install_failed(std::string_view version, Error error);

// By the first bytes: "MZ", the compound-file signature, the ZIP signatures, "!<arch>\n" with a
// "debian-binary" member, the zstd frame magic.
PackageFormat detect_package_format(std::span<const std::uint8_t> bytes);

// One argument by the usual Windows command-line rules: wrapped in quotation marks when empty or
// holding a space, a tab or a "/"; a quotation mark and the backslashes before it escaped with
// backslashes (and, when wrapped, the backslashes before the closing mark doubled).
std::string quote_windows_argument(std::string_view argument);
// One program argument inside LAUNCHAPPARGS: one with a space or a quotation mark gets each
// quotation mark replaced by four and is wrapped in doubled quotation marks (only the value of a
// "-name=value" argument is wrapped).
std::string msi_launch_argument(std::string_view argument);

// Parameters for a setup program of the NSIS kind.
std::vector<std::string> nsis_parameters(InstallMode mode, bool relaunch,
                                         const std::vector<std::string>& program_arguments,
                                         const std::vector<std::string>& extra_arguments);
// Parameters for msiexec installing `package_path`.
std::vector<std::string> msi_parameters(std::string_view package_path, InstallMode mode,
                                        bool relaunch,
                                        const std::vector<std::string>& program_arguments,
                                        const std::vector<std::string>& extra_arguments);
// SYSTEMROOT + "\System32\msiexec.exe", or "msiexec.exe" when SYSTEMROOT is not set.
std::string msiexec_path(const std::optional<std::string>& system_root);

// Makes sure a file about to be started or handed over holds what was verified: another process
// could have replaced it since it was written.
Result<void> check_file_digest(const std::filesystem::path& file, const Blake2b512Digest& expected);

struct InstallerCommand {
  InstallerKind kind = InstallerKind::Nsis;
  std::filesystem::path file;         // the program to start (setup program or msiexec)
  std::filesystem::path package;      // the written package (the setup program itself, or the .msi)
  Blake2b512Digest package_digest{};  // of the verified bytes, for a last check at launch
  std::vector<std::string> parameters;
  std::string parameter_text() const;  // the parameters joined by spaces
};

// What the shell's execute operation reported, as a text (Windows' ShellExecuteW codes 0 to 32);
// `system_message` gives the system's text for an error code.
std::string shell_execute_error_text(std::intptr_t code,
                                     const std::function<std::string(int)>& system_message);

// Starts an installer; on success the program ends at once.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual Result<void> launch(const InstallerCommand& command) = 0;
};
// The launcher of this OS: ShellExecuteW on Windows; on Linux one that refuses Windows packages
// as being of no format it installs.
std::unique_ptr<InstallerLauncher> make_platform_installer_launcher();

struct PreparedInstall {
  TempDir folder;  // removed unless the installer was started
  InstallerCommand command;
};

struct InstallInputs {
  std::string version;  // the offered version, for the file name
  bool relaunch = true;
  std::vector<std::string> program_arguments;  // without the program path
  std::optional<std::string> system_root;      // SYSTEMROOT
};

// Recognises the package, writes it (or extracts the archive) into a new private
// folder, checks that the file on disk holds the verified bytes, and builds the command.
Result<PreparedInstall> prepare_install(const UpdaterSettings& settings,
                                        std::span<const std::uint8_t> package,
                                        const InstallInputs& inputs);

// Logs the command and starts it. On success the caller ends the program.
Result<void> start_installer(PreparedInstall& prepared, InstallerLauncher& launcher);

}  // namespace palomire::updater

// Package recognition, installer folders and the Windows installer command lines.
#include "services/updater/installer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "base/minisign.hpp"
#include "services/updater/archive.hpp"
#include "services/updater/check.hpp"

namespace palomire::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  // The size test comes first so that input shorter than the prefix, or empty, gives false and
  // isn't read past its end.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool contains_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Four marks replace one because the text is unpacked twice: within the quoted LAUNCHAPPARGS value
// a doubled mark stands for one, and the remaining pair stands for one mark inside a quoted
// argument. So a"b becomes a""""b.
std::string replace_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "\"\"\"\"";
    else
      out += c;
  }
  return out;
}

// The two kinds start different programs: a setup program is run itself, while an MSI package is
// handed to msiexec through its parameters. The package path and digest are stored for both, so
// the launcher can find the package even where file is msiexec.
Result<InstallerCommand> build_command(const UpdaterSettings& settings, InstallerKind kind,
                                       const std::filesystem::path& package,
                                       const Blake2b512Digest& digest,
                                       const InstallInputs& inputs) {
  InstallerCommand command;
  command.kind = kind;
  command.package = package;
  command.package_digest = digest;
  if (kind == InstallerKind::Nsis) {
    command.file = package;
    command.parameters = nsis_parameters(settings.config.windows_install_mode, inputs.relaunch,
                                         inputs.program_arguments, settings.installer_args);
  } else {
    command.file = msiexec_path(inputs.system_root);
    command.parameters =
        msi_parameters(package.string(), settings.config.windows_install_mode, inputs.relaunch,
                       inputs.program_arguments, settings.installer_args);
  }
  return command;
}

}  // namespace

// Only the leading bytes decide; the file name and the rest of the content play no part, so a
// match doesn't mean that the package is complete. Empty input gives Unknown.
PackageFormat detect_package_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'M', 'Z'})) return PackageFormat::SetupProgram;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
    return PackageFormat::InstallerPackage;
  if (starts_with(bytes, {'P', 'K', 0x03, 0x04}) || starts_with(bytes, {'P', 'K', 0x05, 0x06}) ||
      starts_with(bytes, {'P', 'K', 0x07, 0x08}) ||
      starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04}))
    return PackageFormat::ZipArchive;
  constexpr std::string_view kDebian = "!<arch>\ndebian-binary   ";
  if (bytes.size() >= kDebian.size() &&
      std::equal(kDebian.begin(), kDebian.end(), bytes.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return PackageFormat::DebianPackage;
  if (starts_with(bytes, {0x28, 0xB5, 0x2F, 0xFD})) return PackageFormat::ZstdTar;
  return PackageFormat::Unknown;
}

// Reads the file back from disk, so it compares what is stored now with the digest taken when the
// content was written. A file that can't be read returns the read error, not the mismatch text.
Result<void> check_file_digest(const std::filesystem::path& file,
                               const Blake2b512Digest& expected) {
  auto digest = digest_of_file(file);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != expected)
    return fail(fmt::format("the installer file {} changed after it was written", file.string()));
  return ok();
}

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument needs the marks to exist at all on the command line. A slash also forces
  // them, so a program argument /S is written as "/S", apart from the installer's own bare switch.
  const bool wrap = argument.empty() || contains_any(argument, " \t/");
  std::string out;
  if (wrap) out += '"';
  // Backslashes are held back until the next character is known, because their meaning depends on
  // whether a quotation mark follows.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash and a mark in the input give 1 * 2 + 1 = 3 backslashes and the mark: two stand
    // for the backslash, the third escapes the mark.
    if (c == '"') {
      // Each backslash before a quotation mark doubles, and the mark itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing mark would escape it: double them.
  out.append(wrap ? backslashes * 2 : backslashes, '\\');
  if (wrap) out += '"';
  return out;
}

// The result is meant to stand inside the quoted LAUNCHAPPARGS value that msi_parameters builds,
// which is why its marks are doubled. It isn't a valid argument by itself.
std::string msi_launch_argument(std::string_view argument) {
  if (!contains_any(argument, " \"")) return std::string(argument);
  if (argument.starts_with('-')) {
    // Only the part after the first equals sign is wrapped, so --name=a b becomes --name=""a b""
    // and the option name stays outside the marks.
    if (auto eq = argument.find('='); eq != std::string_view::npos) {
      return replace_quotes(argument.substr(0, eq + 1)) + "\"\"" +
             replace_quotes(argument.substr(eq + 1)) + "\"\"";
    }
  }
  return "\"\"" + replace_quotes(argument) + "\"\"";
}

// Passive mode with relaunch and the argument a b gives /P /UPDATE /R /ARGS "a b". BasicUi adds
// neither a mode switch nor /R, but still passes /ARGS. The extra arguments are appended as they
// stand, so they must be quoted already.
std::vector<std::string> nsis_parameters(InstallMode mode, bool relaunch,
                                         const std::vector<std::string>& program_arguments,
                                         const std::vector<std::string>& extra_arguments) {
  std::vector<std::string> p;
  if (mode == InstallMode::Passive) p.push_back("/P");
  if (mode == InstallMode::Quiet) p.push_back("/S");
  p.push_back("/UPDATE");
  if (relaunch) {
    if (mode != InstallMode::BasicUi) p.push_back("/R");
    p.push_back("/ARGS");
    for (const auto& a : program_arguments) p.push_back(quote_windows_argument(a));
  }
  p.insert(p.end(), extra_arguments.begin(), extra_arguments.end());
  return p;
}

std::vector<std::string> msi_parameters(std::string_view package_path, InstallMode mode,
                                        bool relaunch,
                                        const std::vector<std::string>& program_arguments,
                                        const std::vector<std::string>& extra_arguments) {
  std::vector<std::string> p;
  p.push_back("/i");
  // Temporary folders live under the user's profile, whose name may hold spaces; a Windows path
  // cannot hold a quotation mark.
  p.push_back(fmt::format("\"{}\"", package_path));
  p.push_back(mode == InstallMode::Passive ? "/passive"
              : mode == InstallMode::Quiet ? "/quiet"
                                           : "/qb+");
  p.push_back("/promptrestart");
  // Extra arguments are copied unquoted, ahead of the two relaunch properties.
  p.insert(p.end(), extra_arguments.begin(), extra_arguments.end());
  if (relaunch) {
    p.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> launch;
    launch.reserve(program_arguments.size());
    for (const auto& a : program_arguments) launch.push_back(msi_launch_argument(a));
    // The joined arguments form one quoted property value: --x and a b give LAUNCHAPPARGS="--x ""a
    // b""". With no program arguments the value is an empty pair of marks.
    p.push_back(fmt::format("LAUNCHAPPARGS=\"{}\"", fmt::join(launch, " ")));
  }
  return p;
}

// With a root such as C:\Windows the result is a full path, so finding msiexec doesn't depend on
// the search path. Without one, only the bare name is left for the system to look up.
std::string msiexec_path(const std::optional<std::string>& system_root) {
  if (system_root) return *system_root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

// Joins with single spaces and adds no quoting, so an entry that holds spaces must have been
// quoted when it was put in the list.
std::string InstallerCommand::parameter_text() const {
  return fmt::format("{}", fmt::join(parameters, " "));
}

std::string shell_execute_error_text(std::intptr_t code,
                                     const std::function<std::string(int)>& system_message) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 32:
      return "the specified DLL was not found";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      // These codes are looked up as system error numbers through the caller's function, which
      // keeps this code free of Windows calls.
      return system_message(static_cast<int>(code));
    default:
      return fmt::format("ShellExecuteW failed with code {}", code);
  }
}

// The steps run in order: recognise the format, create the folder, put the installer in it,
// compare it with its digest, build the command. Nothing is started here; start_installer does
// that with the result.
Result<PreparedInstall> prepare_install(const UpdaterSettings& settings,
                                        std::span<const std::uint8_t> package,
                                        const InstallInputs& inputs) {
  // The kind, by the first bytes. The Linux kinds have an install of their own
  // (package_install.hpp).
  const PackageFormat format = detect_package_format(package);
  if (format != PackageFormat::SetupProgram && format != PackageFormat::InstallerPackage &&
      format != PackageFormat::ZipArchive)
    return fail(std::string(kInvalidBinaryFormat));

  auto folder = TempDir::create("palomire-update-");
  if (!folder) return std::unexpected(folder.error());

  std::filesystem::path file;
  Blake2b512Digest digest{};
  InstallerKind kind = InstallerKind::Nsis;
  if (format == PackageFormat::ZipArchive) {
    ArchiveLimits limits;
    // The unpacked total is held to the same number of bytes as the download, so a small archive
    // can't expand beyond that limit.
    limits.max_total_bytes = settings.max_download_bytes;
    auto written = extract_zip(package, folder->path(), limits);
    if (!written) return std::unexpected(written.error());
    // The first top-level entry, as the file system lists the folder, with an installer's
    // extension (compared exactly, in lower case).
    std::error_code ec;
    // The listing doesn't enter subfolders. If the folder can't be opened, ec is set, the loop
    // body doesn't run, and the empty file path below reports the failure.
    for (const auto& entry : std::filesystem::directory_iterator(folder->path(), ec)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".exe" && extension != ".msi") continue;
      // is_regular_file follows links, so a link to a regular file would pass it; the separate
      // symlink test excludes that.
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      file = entry.path();
      kind = extension == ".exe" ? InstallerKind::Nsis : InstallerKind::Msi;
      break;
    }
    if (file.empty()) return fail(std::string(kBinaryNotInArchive));
    // The digest comes from the extraction's own record, looked up by path, not from reading the
    // file again. An entry that extract_zip didn't report is refused.
    auto found = written->find(file);
    if (found == written->end()) return fail(std::string(kBinaryNotInArchive));
    digest = found->second;
  } else {
    // A bare package goes to a new file in the new folder.
    kind = format == PackageFormat::SetupProgram ? InstallerKind::Nsis : InstallerKind::Msi;
    // Version 1.2.0 gives palomire-1.2.0-setup.exe or palomire-1.2.0-setup.msi.
    file = folder->path() / fmt::format("palomire-{}-setup.{}", inputs.version,
                                        kind == InstallerKind::Nsis ? "exe" : "msi");
    if (auto r = write_new_file(file, package); !r) return std::unexpected(r.error());
    // Taken from the bytes in memory, so the check below compares the disk with what was meant to
    // be written.
    digest = blake2b512(package);
  }
  if (auto r = check_file_digest(file, digest); !r) return std::unexpected(r.error());

  auto command = build_command(settings, kind, file, digest, inputs);
  if (!command) return std::unexpected(command.error());
  // The folder travels with the command because the command's paths point into it.
  return PreparedInstall{std::move(*folder), std::move(*command)};
}

Result<void> start_installer(PreparedInstall& prepared, InstallerLauncher& launcher) {
  log_debug(kLogTarget, "Executing updater {} with parameters: {}", prepared.command.file.string(),
            prepared.command.parameter_text());
  if (auto r = launcher.launch(prepared.command); !r) return r;
  // The installer still needs its files after this function returns, so the folder is kept once
  // the launch has succeeded. After a failed launch, keep is not called and the folder stays with
  // prepared.
  prepared.folder.keep();
  return ok();
}

// Logs and wraps the error in one step, so a caller can return the result directly. The text is
// logged before the error is moved from.
std::unexpected<Error> install_failed(std::string_view version, Error error) {
  log_error(kLogTarget, "the update to version {} was not installed: {}", version, error.text);
  return std::unexpected(std::move(error));
}

}  // namespace palomire::updater

// The Linux packages: the user-space install's version folders and launcher link, and the
// hand-over of a Debian package to the system's package installer.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/file_descriptor_linux.hpp"
#include "base/log.hpp"
#include "base/minisign.hpp"
#include "base/random.hpp"
#include "config/product.hpp"
#include "services/updater/check.hpp"
#include "services/updater/installer.hpp"
#include "services/updater/package_install.hpp"
#include "services/updater/tar_archive.hpp"
#include "services/updater/temp_files.hpp"

// Installs an update package that is already in memory, by one of two ways. install_linux_package
// compares the package's format with the kind of the running installation, then either unpacks a
// new version folder and moves the launcher link to it, or writes the Debian package to a
// temporary folder for a root installer. Both ways start a shell script through spawn_waiting,
// whose standard input is a pipe held open by the returned PendingStart. Closing that end, or the
// end of this process, is what lets a waiting script go on. Failures come back as a Result with a
// message for the user.
extern char** environ;

namespace palomire::updater {
namespace fs = std::filesystem;
namespace {

// The relaunch waits until its stdin, the pipe, reports end of file: every writer has gone.
constexpr std::string_view kAfterExitScript = "read -r _; exec \"$0\" \"$@\" </dev/null";
// pkexec asks through the desktop's polkit agent; apt-get installs the file with what it needs,
// answering yes since the user has just agreed; the file's folder goes afterwards.
constexpr std::string_view kPackageInstallerScript =
    "\"$0\" \"$1\" install -y \"$2\" </dev/null; status=$?; rm -f \"$2\"; rmdir \"${2%/*}\"; "
    "[ $status -eq 0 ] || exit $status; [ $# -gt 2 ] || exit 0; shift 2; read -r _; "
    "exec \"$@\" </dev/null";

std::string error_text(int error) { return std::strerror(error); }

// The pointers lead into the strings of `words`, so that vector must stay alive and unchanged
// until the spawn call has returned. The closing null is how the spawned program finds the end of
// its arguments.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Returns the first match in the order of the list. With "/usr/bin::bin:/bin" the folders tried
// are /usr/bin and /bin.
std::optional<fs::path> find_on_path(std::string_view name, std::string_view path_variable) {
  std::size_t start = 0;
  while (start <= path_variable.size()) {
    std::size_t end = path_variable.find(':', start);
    if (end == std::string_view::npos) end = path_variable.size();
    const std::string_view folder = path_variable.substr(start, end - start);
    // An empty or relative entry would look in whatever the current folder is.
    if (!folder.empty() && folder.front() == '/') {
      fs::path candidate = fs::path(folder) / name;
      // access() also reports X_OK for a folder that may be entered, so the check for a regular
      // file is needed as well.
      if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Starts `words` through /bin/sh with its standard input on a pipe that only this process
// writes to: the script decides when to read it.
Result<std::unique_ptr<PendingStart>> spawn_waiting(std::vector<std::string> words) {
  Pipe input = open_pipe(O_CLOEXEC);
  if (!input.read_end)
    return fail(fmt::format("failed to start {}: {}", words.front(), error_text(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end.get(), 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: a terminal's Ctrl+C for this program must not reach the successor.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  auto argv = argv_of(words);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  input.read_end.reset();
  if (rc != 0) return fail(fmt::format("failed to start /bin/sh: {}", error_text(rc)));
  return std::make_unique<PendingStart>(input.write_end.release());
}

// Runs `words` (the program first) with no input and returns what it wrote to its standard
// output (at most 4 KiB), when it ends with status 0 within `seconds`.
Result<std::string> output_of(std::vector<std::string> words, int seconds) {
  Pipe output = open_pipe(O_CLOEXEC);
  if (!output.read_end) return fail(error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto argv = argv_of(words);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  output.write_end.reset();
  if (rc != 0) return fail(error_text(rc));
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{output.read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(output.read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < 4096) out.append(buffer, static_cast<std::size_t>(n));
  }
  output.read_end.reset();
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail(fmt::format("it gave no answer within {} seconds", seconds));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(WIFEXITED(status) ? fmt::format("it ended with status {}", WEXITSTATUS(status))
                                  : fmt::format("it ended by signal {}", WTERMSIG(status)));
  return out;
}

// Sixteen random bytes become 32 hex digits, two per byte (10 gives "0a"), so ".incoming-" grows
// to a name of 42 characters.
Result<std::string> random_name(std::string_view prefix) {
  std::array<std::uint8_t, 16> random{};
  if (auto r = secure_random(random); !r) return std::unexpected(r.error());
  std::string name(prefix);
  for (auto b : random) name += fmt::format("{:02x}", b);
  return name;
}

// Points `link` at `target` with one rename, so that the launcher is never missing.
Result<void> switch_link(const fs::path& link, const fs::path& target) {
  auto name = random_name(".palomire-link-");
  if (!name) return std::unexpected(name.error());
  const fs::path fresh = link.parent_path() / *name;
  if (::symlink(target.c_str(), fresh.c_str()) != 0)
    return fail(fmt::format("failed to create {}: {}", fresh.string(), error_text(errno)));
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    return fail(fmt::format("failed to switch {}: {}", link.string(), error_text(error)));
  }
  sync_folder(link.parent_path());
  return ok();
}

fs::path program_in(const fs::path& version_folder) { return version_folder / "bin" / "palomire"; }

// For clean-up that must not turn a result into a failure: errors are logged and dropped. A path
// that does not exist counts as removed, and a link is removed without touching its target.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) log_warn(kLogTarget, "could not remove {}: {}", path.string(), ec.message());
}

// Keeps the new version and the one it replaces (for a rollback); older versions and folders
// left by an install that did not finish go.
void remove_old_versions(const UserInstall& install, const std::string& new_version) {
  std::error_code ec;
  std::vector<fs::path> old;
  for (const auto& entry : fs::directory_iterator(install.versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == new_version || name == install.version) continue;
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    // The paths are collected first and removed after the walk, because deleting entries while a
    // directory iterator is open leaves open what it reports next. With 2.13.0 running and 2.14.0
    // new, a folder 2.12.0 and a left-over ".incoming-" folder end up here.
    old.push_back(entry.path());
  }
  for (const auto& path : old) remove_quietly(path);
}

Result<std::unique_ptr<PendingStart>> install_user_space(std::span<const std::uint8_t> package,
                                                         const LinuxInstallInputs& inputs) {
  auto install = user_install_of(inputs.executable, inputs.home);
  if (!install)
    return fail(fmt::format("cannot install the update: {} is not in a user-space install",
                            inputs.executable.string()));
  // The launcher must be the link this install made: anything else there is the user's.
  std::error_code ec;
  const fs::path current_target = fs::read_symlink(install->launcher, ec);
  if (ec || current_target != program_in(install->versions / install->version))
    return fail(fmt::format(
        "cannot install the update: {} is not the link to {} that the install made",
        install->launcher.string(), program_in(install->versions / install->version).string()));
  if (inputs.version.empty() || inputs.version.front() == '.' ||
      inputs.version.find('/') != std::string::npos || inputs.version == install->version)
    return fail(fmt::format("cannot install the update: the version {} cannot name a folder",
                            inputs.version));

  auto incoming_name = random_name(".incoming-");
  if (!incoming_name) return std::unexpected(incoming_name.error());
  const fs::path incoming = install->versions / *incoming_name;
  if (::mkdir(incoming.c_str(), 0755) != 0)
    return fail(fmt::format("failed to create {}: {}", incoming.string(), error_text(errno)));
  if (auto r = extract_tar_zst(package, incoming, "palomire-" + inputs.version, inputs.limits);
      !r) {
    remove_quietly(incoming);
    return std::unexpected(r.error());
  }
  const fs::path program = program_in(incoming);
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    remove_quietly(incoming);
    return fail(fmt::format("the update package holds no program palomire-{}/bin/palomire",
                            inputs.version));
  }

  // A folder of this version can only be left by an earlier attempt that did not finish.
  const fs::path folder = install->versions / inputs.version;
  remove_quietly(folder);
  if (::rename(incoming.c_str(), folder.c_str()) != 0) {
    const int error = errno;
    remove_quietly(incoming);
    return fail(fmt::format("failed to move the new version to {}: {}", folder.string(),
                            error_text(error)));
  }
  const fs::path previous = program_in(install->versions / install->version);
  const auto undo = [&](std::string text) -> Result<std::unique_ptr<PendingStart>> {
    if (auto back = switch_link(install->launcher, previous); !back) {
      text += "; " + back.error_text();
    } else {
      text += fmt::format("; rolled back to {}", install->version);
    }
    remove_quietly(folder);
    return fail(std::move(text));
  };
  if (auto r = switch_link(install->launcher, program_in(folder)); !r) {
    remove_quietly(folder);
    return std::unexpected(r.error());
  }
  // Started through the link, as the desktop starts it.
  auto answer = output_of({install->launcher.string(), "--version"}, inputs.start_check_seconds);
  const std::string expected = version_answer(inputs.version);
  if (!answer)
    return undo(fmt::format("the new version {} could not be started: {}", inputs.version,
                            answer.error_text()));
  answer->erase(std::min(answer->find('\n'), answer->size()));
  if (*answer != expected)
    return undo(fmt::format("the new version {} could not be started: it answered \"{}\"",
                            inputs.version, *answer));

  std::unique_ptr<PendingStart> start;
  if (inputs.relaunch) {
    std::vector<std::string> words{"sh", "-c", std::string(kAfterExitScript),
                                   program_in(folder).string()};
    words.insert(words.end(), inputs.program_arguments.begin(), inputs.program_arguments.end());
    auto started = spawn_waiting(std::move(words));
    if (!started) return undo(started.error_text());
    start = std::move(*started);
  }
  remove_old_versions(*install, inputs.version);
  log_info(kLogTarget, "installed {} in {}; {} is kept for a rollback", inputs.version,
           folder.string(), install->version);
  return start;
}

Result<std::unique_ptr<PendingStart>> install_debian_package(std::span<const std::uint8_t> package,
                                                             const LinuxInstallInputs& inputs) {
  const auto pkexec = find_on_path("pkexec", inputs.path_variable);
  const auto apt_get = find_on_path("apt-get", inputs.path_variable);
  const auto opener = find_on_path("xdg-open", inputs.path_variable);
  // pkexec and apt-get count only as a pair; with one of them missing, xdg-open has to be there.
  if (!(pkexec && apt_get) && !opener)
    return fail(
        "cannot install the update: neither pkexec with apt-get nor a desktop handler for "
        "Debian packages (xdg-open) was found; update Palomire with the system's package manager");

  auto folder = TempDir::create("palomire-update-");
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = folder->path() / fmt::format("palomire_{}.deb", inputs.version);
  if (auto r = write_new_file(file, package); !r) return std::unexpected(r.error());
  // apt runs as root and reads the file by name: it must be readable, the folder passable.
  ::chmod(folder->path().c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  if (auto r = check_file_digest(file, blake2b512(package)); !r) return std::unexpected(r.error());

  std::vector<std::string> words;
  if (pkexec && apt_get) {
    // The script sees pkexec as $0, apt-get as $1 and the file as $2. It runs the installation at
    // once, without waiting for this program to end; only the relaunch waits on the pipe. Without
    // relaunch $# is 2 and the script stops after the clean-up; otherwise `shift 2` leaves the
    // program and its arguments for the exec.
    words = {"sh",
             "-c",
             std::string(kPackageInstallerScript),
             pkexec->string(),
             apt_get->string(),
             file.string()};
    if (inputs.relaunch) {
      words.push_back(inputs.executable.string());
      words.insert(words.end(), inputs.program_arguments.begin(), inputs.program_arguments.end());
    }
  } else {
    // The desktop's software installer takes over; it offers no way to start us afterwards.
    words = {"sh", "-c", std::string(kAfterExitScript), opener->string(), file.string()};
  }
  // The words before index 3 are "sh", "-c" and the script. Both branches fill at least five
  // words, so these positions exist. The log comes before the move that empties the vector.
  log_debug(kLogTarget, "Executing updater {} with parameters: {}", words[3],
            fmt::join(words.begin() + 4, words.end(), " "));
  auto started = spawn_waiting(std::move(words));
  if (!started) return std::unexpected(started.error());
  // The script uses the file after this function has returned, so the folder must outlive
  // `folder`. The error returns above do not come this way.
  folder->keep();
  return started;
}

}  // namespace

// The write end goes: the waiting script reads the end of its input and goes on.
PendingStart::~PendingStart() { (void)FileDescriptor(m_fd).close(); }

// Judges the path's text alone and does not touch the disk. A path ending in
// "versions/2.14.0/bin/palomire" below the install folder yields the version "2.14.0". Whether the
// launcher exists and is the right link is left to install_user_space.
std::optional<UserInstall> user_install_of(const fs::path& executable, const fs::path& home) {
  // <root>/versions/<version>/bin/palomire
  const fs::path bin = executable.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  if (executable.filename() != "palomire" || bin.filename() != "bin" ||
      versions.filename() != "versions" ||
      versions.parent_path().filename() != fs::path(kUserInstallFolder))
    return std::nullopt;
  const std::string name = version.filename().string();
  if (name.empty() || name.front() == '.') return std::nullopt;
  return UserInstall{versions, name, home / ".local" / "bin" / "palomire"};
}

std::string detect_bundle_type(const fs::path& executable, const fs::path& home) {
  if (user_install_of(executable, home)) return std::string(kBundleTar);
  // The package installs the program below /usr; only there is the package database asked, so
  // that a start from a build folder costs nothing.
  if (!executable.native().starts_with("/usr/")) return std::string(kBundleUnknown);
  const auto query = find_on_path("dpkg-query", "/usr/bin:/bin");
  if (!query) return std::string(kBundleUnknown);
  auto owner = output_of({query->string(), "--search", executable.string()}, 5);
  // "palomire: /usr/bin/palomire"
  if (owner && *owner == "palomire: " + executable.string() + "\n") return std::string(kBundleDeb);
  return std::string(kBundleUnknown);
}

Result<std::unique_ptr<PendingStart>> install_linux_package(std::span<const std::uint8_t> package,
                                                            const LinuxInstallInputs& inputs) {
  const PackageFormat format = detect_package_format(package);
  const std::string_view kind = format == PackageFormat::DebianPackage ? kBundleDeb
                                : format == PackageFormat::ZstdTar     ? kBundleTar
                                                                       : std::string_view();
  if (kind.empty()) return install_failed(inputs.version, Error{std::string(kInvalidBinaryFormat)});
  if (inputs.bundle_type != kind)
    return install_failed(
        inputs.version,
        Error{fmt::format(
            "cannot install the update: it is a \"{}\" package, but this installation is \"{}\"{}",
            kind, inputs.bundle_type,
            inputs.bundle_type == kBundleUnknown ? " (it was not installed from a package)" : "")});
  auto installed = kind == kBundleTar ? install_user_space(package, inputs)
                                      : install_debian_package(package, inputs);
  if (!installed) return install_failed(inputs.version, installed.error());
  return installed;
}

}  // namespace palomire::updater

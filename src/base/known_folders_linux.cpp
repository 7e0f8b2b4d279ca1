// Per-user folders on Linux, after the XDG Base Directory convention
// (https://specifications.freedesktop.org/basedir-spec/latest/).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/known_folders.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

// The convention says a relative path in one of its variables is invalid and must be ignored;
// an empty variable counts as unset.
std::optional<fs::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<fs::path> home_folder() {
  if (auto home = absolute_from_env("HOME")) return *home;
  // No usable HOME (services started without a login environment): ask the user database.
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return fail("could not determine the home folder: HOME is not set and the user has no entry");
}

// $<variable>, or the default below the home folder when the variable is unset or unusable.
Result<fs::path> base_folder(const char* variable, const char* default_below_home) {
  if (auto from_env = absolute_from_env(variable)) return *from_env;
  auto home = home_folder();
  if (!home) return fail(home.error_text());
  return *home / default_below_home;
}

Result<fs::path> app_folder(const char* variable, const char* default_below_home,
                            std::string_view identifier) {
  auto base = base_folder(variable, default_below_home);
  if (!base) return base;
  return *base / std::string(identifier);
}

}  // namespace

Result<fs::path> roaming_app_folder(std::string_view identifier) {
  return app_folder("XDG_CONFIG_HOME", ".config", identifier);
}

Result<fs::path> local_app_folder(std::string_view identifier) {
  return app_folder("XDG_DATA_HOME", ".local/share", identifier);
}

Result<fs::path> cache_app_folder(std::string_view identifier) {
  return app_folder("XDG_CACHE_HOME", ".cache", identifier);
}

Result<fs::path> log_folder(std::string_view identifier) {
  auto folder = app_folder("XDG_STATE_HOME", ".local/state", identifier);
  if (!folder) return folder;
  return *folder / "logs";
}

namespace {

// Drops group and other access from the folder or plain file `path` (never from a link, nor
// from what one leads to). A file system that keeps no modes (a FAT stick) refuses, which
// changes nothing for the caller.
void drop_group_and_other_access(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  (void)::chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace

Result<void> create_private_folder(const fs::path& folder) {
  fs::path current;
  for (const fs::path& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(std::strerror(error == EEXIST ? ENOTDIR : error));
  }
  drop_group_and_other_access(folder);
  return ok();
}

void make_private_below(const fs::path& folder, std::size_t max_entries) {
  std::error_code ec;
  std::size_t seen = 0;
  // The iterator never enters a linked folder.
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end && seen < max_entries; it.increment(ec), ++seen)
    drop_group_and_other_access(it->path());
}

}  // namespace palomire

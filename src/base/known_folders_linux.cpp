// Per-user folders on Linux, after the XDG Base Directory convention
// (https://specifications.freedesktop.org/basedir-spec/latest/).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace palomire

// The XDG autostart entry.
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/known_folders.hpp"
#include "shell/autostart.hpp"

namespace palomire {

namespace {

// Marks an entry as the program's own: only such an entry is ever replaced or removed.
constexpr std::string_view kOwnMark = "X-Palomire-Autostart=true";
constexpr std::size_t kMaxEntryBytes = 16UL * 1024;

// The desktop entry specification's quoting of an Exec argument.
std::string exec_quoted(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    // Quoting's backslash, itself escaped by the file format's string rule: "\\" in the file.
    if (c == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path autostart_entry_path(std::string_view identifier) {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return config / "autostart" / (std::string(identifier) + ".desktop");
}

bool autostart_enabled(std::string_view identifier) {
  const auto path = autostart_entry_path(identifier);
  if (path.empty()) return false;
  auto text = read_file_at_most(path, kMaxEntryBytes);
  return text && text->find(kOwnMark) != std::string::npos &&
         text->find("\nHidden=true") == std::string::npos;
}

Result<void> set_autostart(std::string_view identifier, std::string_view product_name,
                           const std::filesystem::path& program, bool enabled) {
  const auto path = autostart_entry_path(identifier);
  if (path.empty())
    return fail("no folder for the autostart entry (neither XDG_CONFIG_HOME nor HOME)");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = read_file_at_most(path, kMaxEntryBytes);
    if (!text || text->find(kOwnMark) == std::string::npos)
      return fail(
          fmt::format("{} is not the program's own entry; it is left as it is", path.string()));
  } else if (!enabled) {
    return ok();
  }
  if (!enabled) {
    if (!std::filesystem::remove(path, ec) && ec)
      return fail(fmt::format("cannot remove {}: {}", path.string(), ec.message()));
    return ok();
  }
  if (program.empty() || !program.is_absolute()) return fail("the program's own path is unknown");
  // The autostart folder is the desktop's: made if missing, never narrowed.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot make {}: {}", path.parent_path().string(), ec.message()));
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={0}\nExec={1}\nIcon={2}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n{3}\n",
      product_name, exec_quoted(program.string()), identifier, kOwnMark);
  return write_file_atomically(path, entry);
}

}  // namespace palomire

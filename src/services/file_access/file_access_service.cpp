// The file-access service: the allowed set and its read-only commands.
#include "services/file_access/file_access_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "shell/command_args.hpp"

namespace palomire {

namespace fs = std::filesystem;

namespace {

// Absolute, with "." and ".." and symbolic links resolved as far as the path exists.
std::optional<fs::path> resolved(const fs::path& path) {
  // A relative path is taken from the process's current directory. Both calls report through the
  // error code instead of throwing, and a failure becomes nullopt, which allow ignores and allowed
  // treats as a refusal.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical.lexically_normal();
}

// Compares whole path components, not characters: /data/pics contains /data/pics/a.png but not
// /data/pics2/a.png, although the text of the second starts the same way. Both paths must already
// be resolved, since a remaining ".." would be compared as an ordinary name.
bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing empty element of "dir/"
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

}  // namespace

// Dropping is what grants access here, and nothing in this class removes an entry again, so a
// grant lasts as long as the service.
void FileAccessService::window_event(App&, Window&, const WindowEvent& event) {
  if (event.kind != WindowEventKind::FilesDropped) return;
  for (const auto& path : event.paths) allow(path);
}

void FileAccessService::allow(const fs::path& path) {
  auto canonical = resolved(path);
  if (!canonical) return;
  std::error_code ec;
  // Asked before the lock is taken, so a slow disk does not hold up other threads. A failed query
  // counts as not a folder.
  bool folder = fs::is_directory(*canonical, ec);
  std::lock_guard lock(m_mutex);
  for (auto& entry : m_allowed) {
    if (entry.path == *canonical) {
      // A path met again is not added twice. It can gain the folder right, for example when a
      // directory now stands where a file was, but it does not lose it.
      entry.folder = entry.folder || folder;
      return;
    }
  }
  m_allowed.push_back(Entry{*canonical, folder});
}

// Resolves the path the same way allow does; otherwise equal files could be spelled differently
// and fail to match.
bool FileAccessService::allowed(const fs::path& path) const {
  auto canonical = resolved(path);
  if (!canonical) return false;
  std::lock_guard lock(m_mutex);
  return std::any_of(m_allowed.begin(), m_allowed.end(), [&](const Entry& entry) {
    return entry.path == *canonical || (entry.folder && inside(entry.path, *canonical));
  });
}

// Returns a copy made under the lock, so the caller can walk it while other threads add paths.
std::vector<fs::path> FileAccessService::allowed_paths() const {
  std::lock_guard lock(m_mutex);
  std::vector<fs::path> out;
  out.reserve(m_allowed.size());
  for (auto& entry : m_allowed) out.push_back(entry.path);
  return out;
}

CommandTable FileAccessService::commands() {
  // Each command works on one path of the allowed set; anything else is refused before the
  // file system is touched (exists included, so that probing tells nothing).
  auto on_allowed_path = [this](auto body) -> Command {
    return {[this, body](Invocation& inv) {
              auto path = CommandArgs(inv).string("path");
              if (inv.responder.rejects_error(path)) return;
              if (!allowed(*path))
                return inv.responder.reject(fmt::format("forbidden path: {}", *path));
              body(inv, fs::path(*path));
            },
            RunsOn::MainThread};
  };
  return {
      {"exists", on_allowed_path([](Invocation& inv, const fs::path& path) {
         std::error_code ec;
         inv.responder.resolve(fs::exists(path, ec));
       })},
      {"stat", on_allowed_path([](Invocation& inv, const fs::path& path) {
         std::error_code ec;
         auto status = fs::status(path, ec);
         if (ec)
           return inv.responder.reject(
               fmt::format("cannot stat {}: {}", path.string(), ec.message()));
         Json out = Json::object();
         out["isFile"] = fs::is_regular_file(status);
         out["isDirectory"] = fs::is_directory(status);
         std::uintmax_t size = out["isFile"].get<bool>() ? fs::file_size(path, ec) : 0;
         out["size"] = ec ? 0 : size;
         inv.responder.resolve(std::move(out));
       })},
      {"read_dir", on_allowed_path([](Invocation& inv, const fs::path& path) {
         std::error_code ec;
         fs::directory_iterator it(path, ec);
         if (ec)
           return inv.responder.reject(
               fmt::format("cannot read the folder {}: {}", path.string(), ec.message()));
         Json names = Json::array();
         for (; it != fs::directory_iterator(); it.increment(ec)) {
           if (ec) break;
           names.push_back(it->path().filename().string());
         }
         inv.responder.resolve(std::move(names));
       })},
      {"read_file", on_allowed_path([](Invocation& inv, const fs::path& path) {
         std::ifstream in(path, std::ios::binary);
         if (!in) return inv.responder.reject(fmt::format("cannot open {}", path.string()));
         std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
         inv.responder.resolve(Json(bytes));
       })},
      {"read_text_file", on_allowed_path([](Invocation& inv, const fs::path& path) {
         std::ifstream in(path, std::ios::binary);
         if (!in) return inv.responder.reject(fmt::format("cannot open {}", path.string()));
         std::string text((std::istreambuf_iterator<char>(in)), {});
         inv.responder.resolve(std::move(text));
       })},
  };
}

}  // namespace palomire

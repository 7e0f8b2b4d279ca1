// The file-access service ("fs"): records the paths dropped onto windows as its allowed set and
// offers read-only commands on them. The access table grants pages none of these commands, so
// page script cannot reach the set; the program itself writes no files through it.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "shell/shell.hpp"

namespace palomire {

class FileAccessService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }
  void window_event(App& app, Window& window, const WindowEvent& event) override;
  // exists, stat, read_dir, read_file, read_text_file; each takes "path".
  CommandTable commands() override;

  // Any thread. Adds a path (made absolute and canonical) to the allowed set.
  void allow(const std::filesystem::path& path);
  // Whether `path` is an allowed entry or lies inside an allowed folder, after resolving "..",
  // symbolic links and relative parts, so that neither escapes the set.
  bool allowed(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> allowed_paths() const;

 private:
  struct Entry {
    std::filesystem::path path;
    bool folder = false;  // a dropped folder allows what lies inside it
  };
  mutable std::mutex m_mutex;
  std::vector<Entry> m_allowed;
};

}  // namespace palomire

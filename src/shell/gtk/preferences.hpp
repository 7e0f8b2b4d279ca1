// What the user chose and the program keeps from run to run beside the window state (whose file
// keeps its own format): the page zoom and the answers to camera, microphone and screen-share
// requests. One small JSON file, "preferences.json" in the program's roaming folder, read on
// first use and written whole (atomically, 0600) at every change. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace palomire {

class Preferences {
 public:
  // `file` empty: kept for this run only.
  explicit Preferences(std::filesystem::path file) : m_file(std::move(file)) {}

  double zoom();
  void set_zoom(double level);
  // The answer kept for a kind of capture ("camera", "microphone", "screen"), if any.
  std::optional<bool> media_answer(std::string_view kind);
  void set_media_answer(std::string_view kind, bool allowed);

  // Larger files are not ours (or not any more): they are treated as absent.
  static constexpr std::size_t kMaxFileSize = 64UL * 1024;

 private:
  Json& values();
  void save();

  std::filesystem::path m_file;
  std::optional<Json> m_values;
};

}  // namespace palomire

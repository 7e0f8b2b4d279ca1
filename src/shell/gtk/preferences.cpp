// The preferences file.
#include "shell/gtk/preferences.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "base/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

namespace {
// Keeps the settings in one JSON object that is loaded on first access and written back by each
// setter. Getters and setters alike reach it through values(), so no separate load call is needed.
// The file may hold any JSON, so each getter checks the type of what it finds and treats a wrong
// one as a setting that was not made.
constexpr const char* kLog = "shell::gtk";
constexpr const char* kZoomKey = "zoom";
constexpr const char* kMediaKey = "media";
}  // namespace

Json& Preferences::values() {
  if (m_values) return *m_values;
  // Set before any reading, so that each early return leaves a usable empty object and a failed
  // load is not tried again.
  m_values = Json::object();
  if (m_file.empty()) return *m_values;
  GStatBuf info;
  if (g_stat(m_file.c_str(), &info) != 0) return *m_values;  // none yet
  gchar* bytes = nullptr;
  gsize size = 0;
  GErrorPtr error;
  if (static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
    log_warn(kLog, "{} is larger than {} bytes; using the defaults", m_file.string(), kMaxFileSize);
  } else if (!g_file_get_contents(m_file.c_str(), &bytes, &size, error.out())) {
    log_warn(kLog, "cannot read {}: {}; using the defaults", m_file.string(), error_message(error));
  } else {
    GText text(bytes);
    // The size is tested again because the file can grow between g_stat and the read.
    auto parsed = size <= kMaxFileSize ? parse_json(std::string_view(bytes, size)) : std::nullopt;
    if (parsed && parsed->is_object()) {
      m_values = std::move(*parsed);
    } else {
      log_warn(kLog, "{} is not a preferences file; using the defaults", m_file.string());
    }
  }
  return *m_values;
}

void Preferences::save() {
  if (m_file.empty()) return;
  const std::string folder = m_file.parent_path().string();
  // A folder that already exists counts as success here; 0700 applies to the ones it creates.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    log_warn(kLog, "cannot make {}: {}", folder, g_strerror(errno));
    return;
  }
  const std::string text = values().dump();
  GErrorPtr error;
  // A unique temporary file in the same folder, renamed over the old one.
  if (!g_file_set_contents_full(m_file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out()))
    log_warn(kLog, "cannot write {}: {}", m_file.string(), error_message(error));
}

double Preferences::zoom() {
  const Json& v = values();
  auto it = v.find(kZoomKey);
  if (it == v.end() || !it->is_number()) return kDefaultZoom;
  // Clamped on reading too, since the number in the file need not have come from set_zoom.
  return clamp_zoom(it->get<double>());
}

void Preferences::set_zoom(double level) {
  values()[kZoomKey] = clamp_zoom(level);
  save();
}

std::optional<bool> Preferences::media_answer(std::string_view kind) {
  const Json& v = values();
  auto media = v.find(kMediaKey);
  if (media == v.end() || !media->is_object()) return std::nullopt;
  auto it = media->find(std::string(kind));
  // No answer is kept apart from a refusal: nullopt means nothing usable is stored, false means
  // the user said no.
  if (it == media->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void Preferences::set_media_answer(std::string_view kind, bool allowed) {
  Json& v = values();
  // A missing or wrongly typed entry is replaced, so that the keyed write below has an object to
  // go into; answers for other kinds stay.
  if (!v.contains(kMediaKey) || !v[kMediaKey].is_object()) v[kMediaKey] = Json::object();
  v[kMediaKey][std::string(kind)] = allowed;
  save();
}

}  // namespace palomire

// The unread count and the urgency flag next to the program's launcher, as docks and panels read
// them: the com.canonical.Unity.LauncherEntry "Update" signal for our desktop entry.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace palomire {

class LauncherEntry {
 public:
  // desktop_id: the desktop entry's name without ".desktop", e.g. "io.lumrok.palomire".
  static Result<std::unique_ptr<LauncherEntry>> create(GDBusConnection* bus,
                                                       const std::string& desktop_id);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // 0 hides the count; a negative count (some unread, number unknown) hides it as well, since a
  // dock can only show numbers.
  void set_count(std::int64_t count);
  void set_urgent(bool urgent);
  const std::string& app_uri() const { return m_app_uri; }

 private:
  LauncherEntry(GDBusConnection* bus, std::string app_uri, std::string path);
  GVariant* properties() const;
  void emit_update();

  GObjectPtr<GDBusConnection> m_bus;
  std::string m_app_uri;
  std::string m_path;
  guint m_object_id = 0;
  std::int64_t m_count = 0;
  bool m_urgent = false;
};

}  // namespace palomire

// Whether the desktop asks for dark colours: the desktop portal's colour scheme where a portal
// answers, else the toolkit's settings (the dark variant preferred, or a dark theme). The
// program's own pages follow it.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "shell/gtk/main_context.hpp"

namespace palomire {

class SessionBus;

// The rule. `portal_scheme`: the portal's org.freedesktop.appearance color-scheme (0 no
// preference, 1 dark, 2 light), none when no portal answered.
bool prefers_dark(std::optional<std::uint32_t> portal_scheme, bool gtk_prefers_dark,
                  std::string_view gtk_theme_name);

class Appearance {
 public:
  // Main thread, once GTK has started. `bus` may be null: then the portal is not asked.
  explicit Appearance(SessionBus* bus);
  ~Appearance();
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

  bool dark() const { return m_dark; }
  // `fn` runs on the main thread whenever dark() changes; remove it before it dangles.
  int add_listener(std::function<void()> fn);
  void remove_listener(int id);

 private:
  void update();
  void portal_answered(GVariant* value);
  static void on_setting(GObject*, GParamSpec*, gpointer self);

  GtkSettings* m_settings;
  GDBusConnection* m_bus = nullptr;  // the session bus's, while it lasts
  guint m_subscription = 0;
  std::optional<std::uint32_t> m_portal;
  bool m_dark = false;
  int m_next_id = 0;
  std::map<int, std::function<void()>> m_listeners;
  LifeToken m_life;
};

}  // namespace palomire

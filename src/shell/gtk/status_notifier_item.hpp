// The tray icon as a StatusNotifierItem of our own on the session bus, with its menu exported by
// libdbusmenu-glib's server. The item registers itself with every StatusNotifierWatcher that
// appears (again after a panel restart).
// https://www.freedesktop.org/wiki/Specifications/StatusNotifierItem/
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/image.hpp"
#include "base/result.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"

// The menu library's own struct tags, declared here so that its headers stay out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace palomire {

class StatusNotifierItem {
 public:
  struct Look {
    std::string id;     // the program's identifier, e.g. "io.lumrok.palomire"
    std::string title;  // the program's name
    std::string tooltip;
    Image image;
    std::vector<Image> sizes;   // the same picture at other sizes, all offered in IconPixmap
    bool item_is_menu = false;  // true: a primary click opens the menu instead of Activate
    std::vector<MenuItem> menu;
  };
  // Every handler runs in the main context that was current at create().
  struct Handlers {
    std::function<void()> activate;                  // primary (left) click
    std::function<void()> secondary_activate;        // middle click
    std::function<void(int x, int y)> context_menu;  // hosts without dbusmenu want us to draw it
    std::function<void(const std::string& item_id)> menu_item;
    // A Wayland activation token the host hands over just before Activate.
    std::function<void(const std::string& token)> activation_token;
    std::function<void(bool shown)> shown_changed;
    // A watcher came (true) or went or was never there (false).
    std::function<void(bool present)> watcher_changed;
  };

  // Exports the item and its menu on `bus` and starts looking for a watcher.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, Look look,
                                                            Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Registered with a watcher whose host shows items.
  bool shown() const { return m_registered && m_host_present; }
  const std::string& bus_name() const { return m_bus_name; }

  void set_image(Image image, std::vector<Image> sizes);
  void set_tooltip(std::string tooltip);
  bool set_menu_item_label(const std::string& item_id, const std::string& label);
  void set_needs_attention(bool needs_attention);

 private:
  StatusNotifierItem(GDBusConnection* bus, Look look, Handlers handlers);
  Result<void> export_objects();
  void build_menu();
  void emit(const char* signal, GVariant* parameters = nullptr);
  void set_shown_parts(bool registered, bool host_present);
  void register_with_watcher();
  void read_host_registered();

  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const char* sender, const char* path,
                                const char* interface, const char* signal, GVariant* parameters,
                                gpointer self);
  static void on_menu_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  GObjectPtr<GDBusConnection> m_bus;
  Look m_look;
  Handlers m_handlers;
  std::string m_bus_name;
  bool m_needs_attention = false;
  bool m_registered = false;
  bool m_host_present = false;
  guint m_object_id = 0;
  guint m_own_id = 0;
  guint m_watch_id = 0;
  guint m_host_signal_id = 0;
  GObjectPtr<GCancellable> m_cancellable;
  GObjectPtr<DbusmenuServer> m_menu_server;
  GObjectPtr<DbusmenuMenuitem> m_menu_root;
  std::map<std::string, DbusmenuMenuitem*> m_menu_items;  // owned by m_menu_root
  std::map<DbusmenuMenuitem*, std::string> m_menu_ids;
};

}  // namespace palomire

// A stand-in for the desktop on a private session bus: a StatusNotifierWatcher with its host
// (the panel's tray), a notification server and a dock that records launcher-entry updates. It
// runs on a thread of its own; the test reads what it saw and acts as the user through it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/image.hpp"

namespace palomire::testing {

struct SeenNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktop_entry;   // hint
  std::optional<Image> image;  // image-data hint
  bool suppress_sound = false;
  std::string sender;
};

struct SeenLauncherUpdate {
  std::string app_uri;
  std::int64_t count = 0;
  bool count_visible = false;
  bool urgent = false;
};

struct MenuEntry {
  std::int32_t id = 0;
  std::string label;
  bool enabled = true;
};

class FakeDesktop {
 public:
  struct Options {
    bool watcher = true;        // own org.kde.StatusNotifierWatcher from the start
    bool host = true;           // the watcher says a host shows items
    bool notifications = true;  // own org.freedesktop.Notifications
    // Own the desktop portal with this org.freedesktop.appearance color-scheme (1 dark, 2 light).
    std::optional<std::uint32_t> color_scheme;
  };
  // `idle` runs while the test thread waits for an answer: a test that hosts the item under test
  // on its own thread passes a function that iterates that thread's main context.
  explicit FakeDesktop(Options options, std::function<void()> idle = {});
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Waits (running `idle`) until `done` holds or `timeout` passes; returns done().
  bool wait(const std::function<bool()>& done,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // -- tray --
  void set_watcher(bool present);     // a panel (re)starting or going away
  std::optional<std::string> item();  // the registered item's bus name
  int registrations();                // RegisterStatusNotifierItem calls so far
  std::optional<std::string> item_string(const char* property);
  std::optional<bool> item_bool(const char* property);
  // IconPixmap's pictures, decoded from A,R,G,B to RGBA, in the item's order; and the one of
  // them `width` pixels wide.
  std::vector<Image> item_pixmaps();
  std::optional<Image> item_pixmap(std::uint32_t width = 32);
  std::optional<std::string> item_tooltip_title();
  bool item_call(const char* method, std::int32_t x = 0, std::int32_t y = 0);
  std::vector<MenuEntry> menu();
  bool menu_click(std::int32_t id);
  int item_signals(const std::string& name);  // NewIcon, NewToolTip, NewStatus, ...

  // -- notifications --
  std::vector<SeenNotification> notifications();
  void invoke_action(std::uint32_t id, const std::string& action);
  void close_notification(std::uint32_t id, std::uint32_t reason);
  // The portal's colour scheme changes (SettingChanged).
  void set_color_scheme(std::uint32_t scheme);
  // The server's do-not-disturb (its Inhibited property, announced with PropertiesChanged).
  void set_inhibited(bool inhibited);

  // -- dock --
  std::vector<SeenLauncherUpdate> launcher_updates();

 private:
  GVariant* call(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply_type);
  void run_in_thread(std::function<void()> fn);
  void own_watcher();
  void record_item_registration(const std::string& sender, const std::string& service);

  static void on_watcher_call(GDBusConnection*, const char* sender, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_watcher_property(GDBusConnection*, const char*, const char*, const char*,
                                       const char* property, GError**, gpointer self);
  static void on_notifications_call(GDBusConnection*, const char* sender, const char*, const char*,
                                    const char* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer self);
  static void on_signal(GDBusConnection*, const char* sender, const char* path,
                        const char* interface, const char* signal, GVariant* parameters,
                        gpointer self);

  Options m_options;
  std::function<void()> m_idle;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  std::thread m_thread;
  guint m_watcher_object = 0;
  guint m_notifications_object = 0;
  guint m_watcher_name = 0;
  guint m_item_watch = 0;
  guint m_signals = 0;

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  std::optional<std::string> m_item_bus;
  std::string m_item_path;
  int m_registrations = 0;
  std::map<std::string, int> m_item_signals;
  std::vector<SeenNotification> m_notifications;
  std::uint32_t m_next_notification = 1000;
  std::atomic<bool> m_inhibited{false};
  std::atomic<std::uint32_t> m_color_scheme{0};
  std::vector<SeenLauncherUpdate> m_launcher_updates;
};

}  // namespace palomire::testing

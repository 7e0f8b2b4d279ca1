// Desktop notifications over org.freedesktop.Notifications, with the bubble's default action
// reported back by the tag the notification was sent with.
// https://specifications.freedesktop.org/notification-spec/latest/
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/image.hpp"
#include "base/result.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace palomire {

struct DesktopNotification {
  std::string app_name;
  std::string title;
  std::string body;
  std::string desktop_entry;  // without ".desktop"
  std::optional<Image> image;
  bool silent = false;
  std::string tag;  // handed back when the user clicks the bubble
};

class DesktopNotifier {
 public:
  // on_default_action runs in the main context current now, with the notification's tag.
  DesktopNotifier(GDBusConnection* bus,
                  std::function<void(const std::string& tag)> on_default_action);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Sends it unless the desktop asks not to be disturbed (the server's Inhibited property, read
  // just before, or GNOME's banners switched off): then it is held back and done gets 0. done
  // (optional) gets the server's id or its error.
  void notify(const DesktopNotification& notification,
              std::function<void(Result<std::uint32_t>)> done = {});

 private:
  void send(const DesktopNotification& notification,
            std::function<void(Result<std::uint32_t>)> done);
  bool banners_off();

  static void on_signal(GDBusConnection*, const char* sender, const char* path,
                        const char* interface, const char* signal, GVariant* parameters,
                        gpointer self);

  GObjectPtr<GDBusConnection> m_bus;
  std::function<void(const std::string&)> m_on_default_action;
  GObjectPtr<GCancellable> m_cancellable;
  GObjectPtr<GSettings> m_gnome;   // GNOME's notification settings, where its schema is installed
  bool m_gnome_looked_up = false;  // at the first notification
  guint m_signal_id = 0;
  std::map<std::uint32_t, std::string> m_tags;  // notifications of ours still open
};

}  // namespace palomire

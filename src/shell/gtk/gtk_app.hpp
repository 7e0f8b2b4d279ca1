// The Linux desktop back-end: GTK3 windows holding WebKitGTK web views, the tray, badges and
// notifications over the session bus.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/product.hpp"
#include "shell/gtk/script_message_transport.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/gtk/web_engine.hpp"
#include "shell/personal_words.hpp"
#include "shell/settings.hpp"
#include "shell/settings_page.hpp"
#include "shell/shell.hpp"

namespace palomire {

class Appearance;
class DesktopNotifier;
class GtkTray;
class GtkWebWindow;
class LauncherEntry;

// The name of the desktop entry (io.lumrok.palomire.desktop), which is also the program name
// and the X11 window class, so that docks, badges and notifications find the program.
inline constexpr const char* kDesktopId = kIdentifier.data();

// Where the user was on the settings page (the focused control, how far it was scrolled).
struct PagePosition {
  std::string focus;
  int scroll = 0;
};

class GtkApp final : public App {
 public:
  GtkApp();
  ~GtkApp() override;

  // -- for the back-end's windows and tray (main thread) --
  WebEngine& engine();
  SessionBus& bus() { return m_bus; }
  GtkWebWindow* window_of_view(WebKitWebView* view);
  // Shows, unminimises and focuses the window labelled so (the first window if it is gone).
  void bring_forward(const std::string& label);
  // The dock's count and the "needs attention" marks of launcher and tray.
  void set_launcher_count(std::int64_t count);
  void set_attention(bool attention);
  // The tray, while there is one (main thread).
  std::shared_ptr<GtkTray> tray() const { return m_tray.lock(); }
  // The desktop's light or dark preference (main thread, once GTK has started).
  Appearance& appearance();
  // Zooms every client window's page to `level` and keeps it for the next runs.
  void set_zoom(double level);
  // The word at (x, y) of the page of window `label` (CSS pixels), learned for good or ignored
  // for this run by the spell checker (main thread; does not wait).
  void learn_word_at(const std::string& label, double x, double y, bool for_this_run);
  // What the settings page of window `label` sent (the form's or a button's URI); main thread.
  void settings_page_action(const std::string& label, const std::string& uri);

 private:
  Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_impl(const TrayOptions& options) override;
  Result<std::vector<Monitor>> monitors_impl() override;
  std::string_view page_transport_impl() const override { return kScriptMessageTransport; }
  void wake_main_impl() override;
  void run_loop_impl() override;
  void quit_loop_impl() override;
  Result<void> show_notification_impl(const NotificationRequest& request) override;
  Result<void> open_with_default_handler_impl(const std::string& target) override;
  Result<void> show_settings_impl() override;
  bool has_settings_page_impl() const override { return true; }
  // settings_page.cpp (GTK side): what the page shows now, and applying a change.
  SettingsPageState settings_page_state();
  void apply_settings(const SettingsUpdate& update);
  void render_settings(const std::string& label, std::string status, bool is_error,
                       const PagePosition& at = {});
  void test_proxy(const std::string& label, const PagePosition& at);
  // The manual proxy's password from the keyring, once at start (does not wait).
  void load_proxy_password();
  void restart_impl() override;
  void shutdown_impl() override;

  // GTK and the session bus's address, once, on the main thread (the result is kept).
  Result<void> start_toolkit();
  void start_desktop_services();
  void on_download(WebKitDownload* download);

  std::optional<Result<void>> m_toolkit;
  std::unique_ptr<WebEngine> m_engine;
  std::unique_ptr<PersonalWords> m_words;
  // Never freed: the windows' own pages, which the shell's registry may release after this
  // object, listen to it.
  Appearance* m_appearance = nullptr;
  SessionBus m_bus;
  std::unique_ptr<LauncherEntry> m_launcher;
  std::unique_ptr<DesktopNotifier> m_notifier;
  std::weak_ptr<GtkTray> m_tray;
  std::int64_t m_launcher_count = 0;
  bool m_attention = false;
  bool m_desktop_services_started = false;
  bool m_secret_store_available = false;  // as the last keyring call found
  std::string m_executable;               // for a restart: the program file as it was at start
  std::vector<guint> m_signal_sources;    // SIGTERM, SIGINT, SIGHUP: end in order
  std::atomic<bool> m_wake_pending{false};
  std::atomic<bool> m_quit{false};
};

}  // namespace palomire

// The Windows back-end: top-level Win32 windows each holding a web view, the notification-area
// icon, taskbar overlays and flashing, per-monitor DPI, the message loop. Tests drive it through
// the public hooks marked below (the user through the windows' and the tray's own messages; the
// page through the web view's engine, which the tests replace by a runtime of their own).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "shell/media_permission.hpp"
#include "shell/shell.hpp"
#include "shell/win32/web_message_transport.hpp"

namespace palomire {

class Win32Tray;
class Win32Window;

class Win32App final : public App {
 public:
  Win32App();
  ~Win32App() override;

  // -- for the back-end's windows and tray (main thread) --
  // The tray, for notifications shown as its balloon.
  std::shared_ptr<Win32Tray> tray() const { return m_tray.lock(); }

  // The web view of window `label` could not be made. For the first window of the run (the main
  // window) the program cannot go on: the fatal text, and true. False for any other window.
  bool window_view_failed(const std::string& label, const std::string& text);
  // Asks the user a yes/no question in front of `owner`.
  bool ask_user(HWND owner, const std::string& question);
  // The answers to capture requests, kept by the program in the user's settings (not in the
  // engine's profile).
  std::optional<bool> media_answer(MediaKind kind);
  void set_media_answer(MediaKind kind, bool allowed);
  // The page zoom of every client window, kept in the user's settings.
  void set_zoom(double level);

  // The system's network changed (an interface came or went): a page waiting to be tried again
  // is tried now. Called from the system's notification; tests call it themselves.
  void network_changed();

  // -- test hooks (main thread) --
  // In place of ending the program when the main window's view cannot be made.
  std::function<void(const std::string& text)> fatal_for_tests;
  // In place of the user: answers ask_user's questions (and records them).
  std::function<bool(const std::string& question)> answer_for_tests;
  // Runs the message loop (and queued main-thread work) until `done` holds or `timeout` passes.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  Win32Window* win32_window(const std::string& label);
  HWND dispatcher() const { return m_dispatcher; }

 private:
  Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_impl(const TrayOptions& options) override;
  Result<std::vector<Monitor>> monitors_impl() override;
  std::string_view page_transport_impl() const override { return kWebMessageTransport; }
  void wake_main_impl() override;
  void run_loop_impl() override;
  void quit_loop_impl() override;
  Result<void> show_notification_impl(const NotificationRequest& request) override;
  Result<void> open_with_default_handler_impl(const std::string& target) override;
  void restart_impl() override;

  static LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam);

  HWND m_dispatcher = nullptr;
  bool m_com = false;
  std::weak_ptr<Win32Tray> m_tray;
  std::atomic<bool> m_wake_pending{false};
  std::string m_main_label;  // the first window of the run
  HANDLE m_network_notification = nullptr;

  bool m_quit = false;
};

// Per-monitor DPI awareness for the process, set before the first window exists. The manifest
// declares it already; this is for a process started without it (a host that loads the code).
// Returns which level the system granted: "per-monitor-v2", "per-monitor", "system" or "unaware".
std::string_view enable_per_monitor_dpi();

}  // namespace palomire

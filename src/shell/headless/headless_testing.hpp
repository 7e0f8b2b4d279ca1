// The in-memory back-end as tests see it: windows, pages and the tray as plain state, no display,
// and the hooks through which tests act as the user and as the page and inject failures. The
// program reaches this back-end only through create_app() (shell/shell.hpp); only tests, fuzz
// targets and benchmarks include this header.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/script_message_transport.hpp"
#include "shell/shell.hpp"

namespace palomire {

class HeadlessApp;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, const WindowOptions& options);

  // -- state a test reads (main thread, or after pumping) --
  WindowOptions options;  // as created, with the shell's scripts in front
  std::string current_title;
  std::string current_url;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  PhysicalSize size;
  PhysicalPosition position;
  double scale = 1.0;
  std::optional<Image> overlay;
  int overlay_sets = 0;
  std::vector<AttentionKind> attention_requests;
  std::vector<std::string> focus_tokens;  // the activation token each focus took ("" for none)
  int drag_starts = 0;
  std::vector<std::string> operations;     // "show", "hide", "unminimize", "set_focus", ...
  std::vector<std::string> page_messages;  // JSON texts posted to the page's bridge
  // Failure injection: operation name -> error text ("url", "show", "is_visible", ...).
  std::map<std::string, std::string> failures;

 private:
  Result<void> check(const char* op);
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> minimize_impl() override;
  Result<void> unminimize_impl() override;
  Result<void> maximize_impl() override;
  Result<void> unmaximize_impl() override;
  Result<void> set_focus_impl() override;
  Result<void> request_user_attention_impl(AttentionKind kind) override;
  Result<void> set_title_impl(const std::string& title) override;
  Result<std::string> title_impl() override;
  Result<bool> is_visible_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_fullscreen_impl() override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<bool> is_decorated_impl() override;
  Result<void> set_decorations_impl(bool decorated) override;
  Result<PhysicalSize> inner_size_impl() override;
  Result<void> set_inner_size_impl(PhysicalSize size) override;
  Result<PhysicalPosition> outer_position_impl() override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<double> scale_factor_impl() override;
  Result<void> destroy_impl() override;
  void set_overlay_icon_impl(const std::optional<Image>& image) override;
  Result<void> start_dragging_impl() override;
  Result<std::string> url_impl() override;
  Result<void> navigate_impl(const std::string& url) override;
  Result<void> post_to_page_impl(const std::string& message_json) override;

  HeadlessApp& m_headless;
};

class HeadlessTray final : public TrayIcon {
 public:
  HeadlessTray(HeadlessApp& app, TrayOptions options);
  TrayOptions options;
  Image image;
  std::string tooltip;
  bool host_present = true;  // a tray host shows the icon

 private:
  Result<void> set_image_impl(const Image& image) override;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  Result<void> set_menu_item_label_impl(const std::string& item_id,
                                        const std::string& label) override;
  bool shown_impl() const override { return host_present; }
};

class HeadlessApp final : public App {
 public:
  HeadlessApp();
  // Test hook: runs on every HeadlessApp that create_app() makes, before anything else sees it.
  static inline std::function<void(HeadlessApp&)> on_create;
  // Tray icons made by every HeadlessApp of the process.
  static inline std::atomic<int> trays_created{0};
  static inline std::atomic<int> windows_created{0};

  // -- what the program did (read on the main thread) --
  std::vector<std::shared_ptr<HeadlessTray>> trays;
  std::vector<NotificationRequest> notifications;
  std::vector<std::string> opened_externally;
  int settings_pages_shown = 0;  // show_settings calls
  std::vector<Monitor> monitor_list{{"headless-0", {0, 0}, {1920, 1080}, 1.0}};
  std::optional<std::string> create_window_failure;  // next create_window fails with this text
  std::optional<std::string> open_external_failure;
  std::optional<std::string> notification_failure;

  // -- acting as the page and the user (main thread) --
  // Sends a bridge message as the page of `label` would; returns the reply envelope once it
  // arrives (pumping the loop up to `timeout`), or nullopt when none came.
  std::optional<Json> page_invoke(const std::string& label, const std::string& origin,
                                  const std::string& command, const Json& args,
                                  std::optional<std::string> key = std::nullopt,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends a raw message text; the reply (if any) lands in the returned slot as the loop runs.
  std::shared_ptr<std::optional<std::string>> page_send(const std::string& label,
                                                        const std::string& origin,
                                                        std::string_view text);
  // A top-level navigation of the page to a new document: true when it went ahead.
  bool page_navigate(const std::string& label, const std::string& url);
  void page_download_finished(const std::string& label, const std::string& url, bool success);
  // The user's actions.
  void user_close(const std::string& label);
  void user_minimize(const std::string& label);
  void user_move(const std::string& label, PhysicalPosition position);
  void user_resize(const std::string& label, PhysicalSize size);
  void user_drop_files(const std::string& label, std::vector<std::string> paths);
  void tray_event(const TrayEvent& event);
  void tray_menu(const std::string& item_id);

  // Runs queued main-thread work until `done` holds or `timeout` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void pump();

  HeadlessWindow* headless_window(const std::string& label);

 private:
  Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_impl(const TrayOptions& options) override;
  Result<std::vector<Monitor>> monitors_impl() override { return monitor_list; }
  std::string_view page_transport_impl() const override { return kScriptMessageTransport; }
  void wake_main_impl() override;
  void run_loop_impl() override;
  void quit_loop_impl() override;
  Result<void> show_notification_impl(const NotificationRequest& request) override;
  Result<void> open_with_default_handler_impl(const std::string& target) override;
  Result<void> show_settings_impl() override;
  bool has_settings_page_impl() const override { return true; }

  std::mutex m_wake_mutex;
  std::condition_variable m_wake_cv;
  bool m_woken = false;
  bool m_quit = false;
};

}  // namespace palomire

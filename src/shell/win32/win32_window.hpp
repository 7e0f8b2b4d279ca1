// A top-level Win32 window holding one web view. Sizes given in logical pixels are turned into
// physical ones with the DPI of the monitor the window is on, and kept so when it moves to a
// monitor of another DPI.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/icon_win32.hpp"
#include "shell/load_backoff.hpp"
#include "shell/new_window_policy.hpp"
#include "shell/shell.hpp"
#include "shell/win32/web_view.hpp"

struct ITaskbarList3;

namespace palomire {

class Win32App;

class Win32Window final : public Window,
                          public WebViewHost,
                          public std::enable_shared_from_this<Win32Window> {
 public:
  // Main thread.
  static Result<std::shared_ptr<Win32Window>> create(Win32App& app, const WindowOptions& options);
  ~Win32Window() override;

  HWND hwnd() const { return m_hwnd; }
  WebView* web_view() const { return m_view.get(); }

  // -- test hooks (main thread) --
  HICON overlay_icon() const { return m_overlay.get(); }
  // What the last SetOverlayIcon call returned; nullopt before the first.
  std::optional<HRESULT> last_overlay_result() const { return m_overlay_result; }
  // The last FlashWindowEx request; nullopt when none was made.
  std::optional<FLASHWINFO> last_flash() const { return m_last_flash; }
  HICON window_icon() const { return m_icon.get(); }

  // Whether the program's own page (offline, ended, failed) is in front of the client's.
  bool own_page_shown() const { return m_own_page != OwnPage::None; }
  // The text shown where the web view could not be made; empty when it was.
  const std::string& view_failure() const { return m_view_failure; }
  HWND retry_button() const { return m_retry_button; }
  double zoom() const { return m_zoom; }

  // WebViewHost
  bool navigation_starting(const std::string& url, bool user_initiated) override;
  void document_started() override;
  void navigation_completed(LoadOutcome outcome, int error_status) override;
  void download_finished(const std::string& url, bool success) override;
  void web_message_received(const std::string& source, const std::string& text) override;
  void new_window_requested(const PopupRequest& request) override;
  void media_permission_requested(const MediaPermissionRequest& request,
                                  std::function<void(bool)> answer) override;
  void page_failed(PageFailure failure) override;
  bool key_pressed(UINT virtual_key, bool control, bool shift, bool alt) override;
  void view_failed(const std::string& text) override;

 private:
  Win32Window(Win32App& app, const WindowOptions& options);
  Result<void> build(const WindowOptions& options);
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // The message groups of handle(); nullopt: DefWindowProcW answers.
  std::optional<LRESULT> on_lifetime(UINT message, WPARAM wparam);
  std::optional<LRESULT> on_geometry(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> on_focus(UINT message, WPARAM wparam);
  std::optional<LRESULT> on_drawing(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> on_retry(UINT message, WPARAM wparam);
  UINT dpi() const;
  DWORD style() const;
  DWORD ex_style() const;
  // The outer size that gives a client area of `inner` physical pixels at `dpi`.
  SIZE outer_for_inner(SIZE inner, UINT dpi) const;
  void layout_view();
  void send_event(const WindowEvent& event);
  // The program's own page in the view, and what happens next.
  enum class OwnPage { None, Unreachable, Ended, Unresponsive };
  void show_own_page(OwnPage kind, const std::string& detail,
                     std::optional<std::chrono::milliseconds> next_try);
  void schedule_retry(std::chrono::milliseconds delay);
  void retry_now();
  void apply_theme();
  void set_zoom_level(double level);
  // Logs what the new-window rule decided and does it, outside the engine's event.
  void open_decided(const std::string& url, const NewWindowDecision& decision);

 public:
  // The page zoom of every client window (Win32App::set_zoom), applied to this one.
  void apply_zoom(double level);
  // The network changed: an unreachable page is tried at once, on a schedule started anew.
  void network_changed();

 private:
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

  Win32App& m_win32;
  HWND m_hwnd = nullptr;
  std::unique_ptr<WebView> m_view;
  std::function<bool(const NavigationRequest&)> m_on_navigation;
  std::function<void(const std::string&, bool)> m_on_download_finished;
  std::function<void(const std::string&, NewWindowAction)> m_on_new_window;
  NewWindowPolicy m_new_windows;
  // The user's activations as this window can count them (see new_window_requested).
  std::uint64_t m_activation = 0;
  std::string m_client_origin;  // of the client base URL: the shell's scripts act there only
  // Recovery of the client's page.
  RetryBackoff m_backoff;
  CrashGuard m_crashes;
  OwnPage m_own_page = OwnPage::None;
  bool m_expect_own_page = false;  // the next navigation to complete is the own page's
  std::string m_client_url;        // the client page to load again
  std::string m_view_failure;
  HWND m_retry_button = nullptr;
  double m_zoom = 1.0;
  bool m_dark = false;         // the user's apps are set to the dark theme
  bool m_showed_page = false;  // a document has started in the view
  LogicalSize m_min_inner{0, 0};
  bool m_resizable = true;
  bool m_decorated = true;
  // Full screen: the frame and placement to return to.
  bool m_fullscreen = false;
  LONG_PTR m_saved_style = 0;
  WINDOWPLACEMENT m_saved_placement{};
  IconHandle m_icon;
  IconHandle m_overlay;
  ITaskbarList3* m_taskbar = nullptr;
  std::optional<HRESULT> m_overlay_result;
  std::optional<FLASHWINFO> m_last_flash;
};

}  // namespace palomire

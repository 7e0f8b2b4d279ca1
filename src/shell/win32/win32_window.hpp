// A top-level Win32 window holding one web view. Sizes given in logical pixels are turned into
// physical ones with the DPI of the monitor the window is on, and kept so when it moves to a
// monitor of another DPI.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "base/icon_win32.hpp"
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

  // WebViewHost
  bool navigation_starting(const std::string& url) override;
  void document_started() override;
  void download_finished(const std::string& url, bool success) override;
  void web_message_received(const std::string& source, const std::string& text) override;

 private:
  Win32Window(Win32App& app, const WindowOptions& options);
  Result<void> build(const WindowOptions& options);
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  UINT dpi() const;
  DWORD style() const;
  DWORD ex_style() const;
  // The outer size that gives a client area of `inner` physical pixels at `dpi`.
  SIZE outer_for_inner(SIZE inner, UINT dpi) const;
  void layout_view();
  void send_event(const WindowEvent& event);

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

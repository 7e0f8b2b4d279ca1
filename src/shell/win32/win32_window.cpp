// Top-level windows of the Windows back-end.
#include "shell/win32/win32_window.hpp"

#include <shellapi.h>
#include <shobjidl.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/url.hpp"
#include "base/wide_text.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/win32/win32_app.hpp"

namespace palomire {
namespace {

constexpr std::string_view kLog = "palomire::shell::win32";
constexpr wchar_t kClassName[] = L"PalomireWindow";
constexpr DWORD kFramedStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFrameBits =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Informational attention: the taskbar button flashes this many times.
constexpr UINT kInformationalFlashes = 4;

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

LONG scaled(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

// The origin the shell's scripts are kept to; "null" (matching no document) when the base URL
// cannot be read.
std::string client_origin_of(const std::string& base_url) {
  auto url = Url::parse(base_url);
  return url ? url->origin().serialize() : "null";
}

std::string error_text(const char* what) {
  return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")";
}

// Per-monitor DPI functions exist from Windows 10 1607; older systems fall back to 96 DPI maths.
UINT dpi_of(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn function = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = function && hwnd ? function(hwnd) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

BOOL adjust_for_dpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const Fn function = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (function) return function(rect, style, FALSE, ex_style, dpi);
  return ::AdjustWindowRectEx(rect, style, FALSE, ex_style);
}

}  // namespace

Win32Window::Win32Window(Win32App& app, const WindowOptions& options)
    : Window(app, options.label),
      m_win32(app),
      m_on_navigation(options.on_navigation),
      m_on_download_finished(options.on_download_finished),
      m_resizable(options.resizable) {
  if (options.min_inner_size) m_min_inner = *options.min_inner_size;
}

Win32Window::~Win32Window() {
  m_view.reset();
  if (m_hwnd && ::IsWindow(m_hwnd)) {
    // Gone from the registry already (or the whole App is): no more callbacks into it.
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
  }
  if (m_taskbar) m_taskbar->Release();
}

Result<std::shared_ptr<Win32Window>> Win32Window::create(Win32App& app,
                                                         const WindowOptions& options) {
  std::shared_ptr<Win32Window> window(new Win32Window(app, options));
  if (auto r = window->build(options); !r) return std::unexpected(r.error());
  return window;
}

DWORD Win32Window::style() const {
  DWORD style = kFramedStyle;
  if (!m_resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!m_decorated) style = (style & ~kFrameBits) | WS_POPUP;
  return style;
}

DWORD Win32Window::ex_style() const { return WS_EX_APPWINDOW; }

UINT Win32Window::dpi() const { return dpi_of(m_hwnd); }

SIZE Win32Window::outer_for_inner(SIZE inner, UINT for_dpi) const {
  RECT rect{0, 0, inner.cx, inner.cy};
  adjust_for_dpi(&rect, static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_STYLE)),
                 static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)), for_dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

Result<void> Win32Window::build(const WindowOptions& options) {
  register_class();
  // Created hidden at the system's place; sized once the monitor (and so the DPI) is known.
  m_hwnd = ::CreateWindowExW(ex_style(), kClassName, widen(options.title).c_str(), style(),
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!m_hwnd) return fail(error_text("cannot create the window"));
  ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));

  const UINT window_dpi = dpi();
  const SIZE outer = outer_for_inner(
      {scaled(options.inner_size.width, window_dpi), scaled(options.inner_size.height, window_dpi)},
      window_dpi);
  ::SetWindowPos(m_hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  if (options.icon) {
    if (auto icon = icon_from_image(*options.icon)) {
      m_icon.reset(*icon);
      ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
      ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));
    } else {
      log_warn(kLog, "the window icon cannot be used: {}", icon.error_text());
    }
  }
  ::DragAcceptFiles(m_hwnd, TRUE);

  WebViewEnvironment environment;
  environment.data_folder = options.data_folder;
  environment.browser_args = options.browser_args;
  auto view = create_web_view(m_hwnd, environment, *this);
  if (!view) return std::unexpected(view.error());
  m_view = std::move(*view);
  // The navigation rule is attached (this host) before the first load. The engine runs
  // document-start scripts in every frame: each is kept to the client's top frame.
  const std::string client_origin = client_origin_of(m_win32.config().client_base_url);
  for (const auto& script : options.init_scripts)
    m_view->add_script_at_document_start(client_top_frame_only(script, client_origin));
  layout_view();
  if (auto r = m_view->navigate(options.url); !r) return r;
  if (options.visible) ::ShowWindow(m_hwnd, SW_SHOWNORMAL);
  return ok();
}

void Win32Window::layout_view() {
  if (!m_view) return;
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  m_view->set_bounds(client);
}

void Win32Window::send_event(const WindowEvent& event) {
  // The registry's reference keeps this window alive while listeners run.
  auto self = m_win32.window(label());
  if (self) m_win32.dispatch_window_event(label(), event);
}

LRESULT CALLBACK Win32Window::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: {
      // The close button and the system's close command: the listeners may keep the window.
      auto self = m_win32.window(label());
      if (!self) break;
      WindowEvent event;
      event.kind = WindowEventKind::CloseRequested;
      if (m_win32.dispatch_window_event(label(), event)) (void)destroy_impl();
      return 0;
    }
    case WM_DESTROY: {
      HWND hwnd = m_hwnd;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      m_view.reset();
      m_hwnd = nullptr;
      // May release the last reference to this object: nothing of it is touched afterwards.
      const std::string gone = label();
      m_win32.window_destroyed(gone);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: the exit clean-up (window state, log)
      // runs here, once for all windows.
      if (wparam) m_win32.end_session();
      return 0;
    case WM_MOVE: {
      if (::IsIconic(m_hwnd)) break;
      RECT outer{};
      ::GetWindowRect(m_hwnd, &outer);
      WindowEvent event;
      event.kind = WindowEventKind::Moved;
      event.position = {outer.left, outer.top};
      send_event(event);
      return 0;
    }
    case WM_SIZE: {
      layout_view();
      // A minimised page is hidden, so that the engine throttles it.
      if (m_view && wparam == SIZE_MINIMIZED) m_view->set_visible(false);
      if (m_view && wparam != SIZE_MINIMIZED && ::IsWindowVisible(m_hwnd))
        m_view->set_visible(true);
      WindowEvent event;
      event.kind = WindowEventKind::Resized;
      event.size = {LOWORD(lparam), HIWORD(lparam)};
      send_event(event);
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent event;
      event.kind =
          LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused;
      send_event(event);
      break;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (m_min_inner.width > 0 || m_min_inner.height > 0) {
        const UINT window_dpi = dpi();
        const SIZE outer = outer_for_inner(
            {scaled(m_min_inner.width, window_dpi), scaled(m_min_inner.height, window_dpi)},
            window_dpi);
        info->ptMinTrackSize = {outer.cx, outer.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // Keeps the logical size on the new monitor: the system proposes the scaled rectangle.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wparam);
      WindowEvent event;
      event.kind = WindowEventKind::FilesDropped;
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        event.paths.push_back(narrow(path));
      }
      ::DragFinish(drop);
      send_event(event);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(m_hwnd, message, wparam, lparam);
}

// ---- web view host --------------------------------------------------------------------------

bool Win32Window::navigation_starting(const std::string& url) {
  return !m_on_navigation || m_on_navigation(NavigationRequest{url});
}

void Win32Window::document_started() { m_win32.page_document_committed(label()); }

void Win32Window::download_finished(const std::string& url, bool success) {
  if (m_on_download_finished) m_on_download_finished(url, success);
}

void Win32Window::web_message_received(const std::string& source, const std::string& text) {
  // The answer carries the request's number and its type (the bridge writes them), so it goes to
  // the page's message listener as it is. Nothing of the request is parsed here.
  const std::string window_label = label();
  Win32App* app = &m_win32;
  m_win32.receive_page_message(label(), source, text,
                               [app, window_label](const std::string& envelope) {
                                 auto* window = app->win32_window(window_label);
                                 if (window && window->alive() && window->m_view)
                                   (void)window->m_view->post_message_json(envelope);
                               });
}

// ---- operations (main thread) ---------------------------------------------------------------

Result<void> Win32Window::show_impl() {
  ::ShowWindow(m_hwnd, ::IsIconic(m_hwnd) ? SW_SHOWMINNOACTIVE : SW_SHOW);
  if (m_view) m_view->set_visible(true);
  return ok();
}

Result<void> Win32Window::hide_impl() {
  ::ShowWindow(m_hwnd, SW_HIDE);
  if (m_view) m_view->set_visible(false);
  return ok();
}

Result<void> Win32Window::minimize_impl() {
  ::ShowWindow(m_hwnd, SW_MINIMIZE);
  return ok();
}

Result<void> Win32Window::unminimize_impl() {
  if (::IsIconic(m_hwnd)) ::ShowWindow(m_hwnd, SW_RESTORE);
  return ok();
}

Result<void> Win32Window::maximize_impl() {
  ::ShowWindow(m_hwnd, SW_MAXIMIZE);
  return ok();
}

Result<void> Win32Window::unmaximize_impl() {
  if (::IsZoomed(m_hwnd)) ::ShowWindow(m_hwnd, SW_RESTORE);
  return ok();
}

Result<void> Win32Window::set_focus_impl() {
  // The system may refuse the foreground to a process that has not been given it (a second
  // launch hands it over with AllowSetForegroundWindow); it then flashes the taskbar button
  // itself, which is the documented outcome, not a failure of ours.
  if (::IsWindowVisible(m_hwnd)) {
    ::BringWindowToTop(m_hwnd);
    ::SetForegroundWindow(m_hwnd);
    ::SetFocus(m_hwnd);
  } else {
    ::SetForegroundWindow(m_hwnd);
  }
  return ok();
}

Result<void> Win32Window::request_user_attention_impl(AttentionKind kind) {
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = m_hwnd;
  if (kind == AttentionKind::Informational) {
    // Nothing to draw attention to when the user already looks at the window.
    if (::GetForegroundWindow() == m_hwnd && !::IsIconic(m_hwnd)) return ok();
    flash.dwFlags = FLASHW_TRAY;
    flash.uCount = kInformationalFlashes;
  } else {
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    flash.uCount = 0;
  }
  flash.dwTimeout = 0;
  ::FlashWindowEx(&flash);
  m_last_flash = flash;
  return ok();
}

Result<void> Win32Window::set_title_impl(const std::string& title) {
  if (!::SetWindowTextW(m_hwnd, widen(title).c_str())) return fail(error_text("cannot set title"));
  return ok();
}

Result<std::string> Win32Window::title_impl() {
  const int length = ::GetWindowTextLengthW(m_hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(m_hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
  return narrow(text);
}

Result<bool> Win32Window::is_visible_impl() { return ::IsWindowVisible(m_hwnd) != FALSE; }
Result<bool> Win32Window::is_minimized_impl() { return ::IsIconic(m_hwnd) != FALSE; }
Result<bool> Win32Window::is_maximized_impl() { return ::IsZoomed(m_hwnd) != FALSE; }
Result<bool> Win32Window::is_fullscreen_impl() { return m_fullscreen; }
Result<bool> Win32Window::is_decorated_impl() { return m_decorated; }

Result<void> Win32Window::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen == m_fullscreen) return ok();
  if (fullscreen) {
    m_saved_style = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE);
    m_saved_placement.length = sizeof(m_saved_placement);
    ::GetWindowPlacement(m_hwnd, &m_saved_placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
      return fail(error_text("cannot read the window's monitor"));
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE,
                        (m_saved_style & ~static_cast<LONG_PTR>(kFrameBits)) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    ::SetWindowPos(m_hwnd, HWND_TOP, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, m_saved_style);
    ::SetWindowPlacement(m_hwnd, &m_saved_placement);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  m_fullscreen = fullscreen;
  return ok();
}

Result<void> Win32Window::set_decorations_impl(bool decorated) {
  if (decorated == m_decorated) return ok();
  // Keeps the client area where it is: the frame grows or shrinks around it.
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  ::MapWindowPoints(m_hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  m_decorated = decorated;
  const LONG_PTR visible = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE) & WS_VISIBLE;
  ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, static_cast<LONG_PTR>(style()) | visible);
  RECT outer = client;
  adjust_for_dpi(&outer, style(), ex_style(), dpi());
  ::SetWindowPos(m_hwnd, nullptr, outer.left, outer.top, outer.right - outer.left,
                 outer.bottom - outer.top, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok();
}

Result<PhysicalSize> Win32Window::inner_size_impl() {
  RECT client{};
  if (!::GetClientRect(m_hwnd, &client)) return fail(error_text("cannot read the window size"));
  return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                      static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<void> Win32Window::set_inner_size_impl(PhysicalSize size) {
  const SIZE outer =
      outer_for_inner({static_cast<LONG>(size.width), static_cast<LONG>(size.height)}, dpi());
  if (!::SetWindowPos(m_hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail(error_text("cannot resize the window"));
  return ok();
}

Result<PhysicalPosition> Win32Window::outer_position_impl() {
  RECT outer{};
  if (!::GetWindowRect(m_hwnd, &outer)) return fail(error_text("cannot read the window position"));
  return PhysicalPosition{outer.left, outer.top};
}

Result<void> Win32Window::set_outer_position_impl(PhysicalPosition position) {
  if (!::SetWindowPos(m_hwnd, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail(error_text("cannot move the window"));
  return ok();
}

Result<double> Win32Window::scale_factor_impl() {
  return static_cast<double>(dpi()) / USER_DEFAULT_SCREEN_DPI;
}

Result<void> Win32Window::destroy_impl() {
  if (!m_hwnd) return ok();
  // WM_DESTROY takes the window out of the registry.
  if (!::DestroyWindow(m_hwnd)) return fail(error_text("cannot destroy the window"));
  return ok();
}

void Win32Window::set_overlay_icon_impl(const std::optional<Image>& image) {
  if (!m_taskbar) {
    const HRESULT hr = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(&m_taskbar));
    if (FAILED(hr) || FAILED(m_taskbar->HrInit())) {
      if (m_taskbar) m_taskbar->Release();
      m_taskbar = nullptr;
      m_overlay_result = FAILED(hr) ? hr : E_FAIL;
      return;
    }
  }
  IconHandle next;
  if (image) {
    auto icon = icon_from_image(*image);
    if (!icon) {
      log_warn(kLog, "the overlay icon cannot be made: {}", icon.error_text());
      return;
    }
    next.reset(*icon);
  }
  m_overlay_result = m_taskbar->SetOverlayIcon(m_hwnd, next.get(), L"");
  // The taskbar copied the picture; ours is kept until the next one replaces it.
  m_overlay = std::move(next);
}

Result<void> Win32Window::start_dragging_impl() {
  // As a press on the title bar: the system's move loop follows the mouse until it is released.
  ::ReleaseCapture();
  ::PostMessageW(m_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return ok();
}

Result<std::string> Win32Window::url_impl() {
  if (!m_view) return fail("the window has no web view");
  return m_view->current_url();
}

Result<void> Win32Window::navigate_impl(const std::string& url) {
  if (!m_view) return fail("the window has no web view");
  return m_view->navigate(url);
}

Result<void> Win32Window::post_to_page_impl(const std::string& message_json) {
  if (!m_view) return fail("the window has no web view");
  return m_view->post_message_json(message_json);
}

}  // namespace palomire

// Top-level windows of the Windows back-end.
#include "shell/win32/win32_window.hpp"

#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/html_text.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "base/wide_text.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/media_permission.hpp"
#include "shell/shortcut_keys.hpp"
#include "shell/win32/win32_app.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {
namespace {

constexpr std::string_view kLog = "palomire::shell::win32";
constexpr wchar_t kClassName[] = L"PalomireWindow";
constexpr DWORD kFramedStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFrameBits =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Informational attention: the taskbar button flashes this many times.
constexpr UINT kInformationalFlashes = 4;
constexpr UINT_PTR kRetryTimer = 1;
constexpr int kRetryButtonId = 1;
// Not in every mingw-w64's dwmapi.h: the dark title bar (Windows 10 20H1 and later).
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr COLORREF kDarkBackground = RGB(0x20, 0x20, 0x20);
constexpr COLORREF kLightBackground = RGB(0xFF, 0xFF, 0xFF);

// A key as the shared shortcut rule describes it. What it types on the active layout is the
// unshifted character MapVirtualKeyW gives; what it types at its place on a US layout comes from
// its virtual-key code, which follows the US places for letters and digits wherever the layout
// types no Latin letter there. Windows reports AltGr as Ctrl with Alt.
KeyPress key_press(UINT key, bool control, bool shift, bool alt) {
  KeyPress press;
  switch (key) {
    case VK_F3:
      press.named = NamedKey::F3;
      break;
    case VK_F5:
      press.named = NamedKey::F5;
      break;
    case VK_F11:
      press.named = NamedKey::F11;
      break;
    case VK_ADD:
      press.named = NamedKey::KeypadAdd;
      break;
    case VK_SUBTRACT:
      press.named = NamedKey::KeypadSubtract;
      break;
    case VK_NUMPAD0:
      press.named = NamedKey::Keypad0;
      break;
    default: {
      // The high bit marks a dead key, which types nothing by itself.
      const UINT typed = ::MapVirtualKeyW(key, MAPVK_VK_TO_CHAR);
      char32_t character = (typed & 0x80000000u) ? 0 : static_cast<char32_t>(typed & 0xFFFF);
      if (character >= U'A' && character <= U'Z') character += U'a' - U'A';
      press.character = character;
      if (key >= 'A' && key <= 'Z') press.us_character = U'a' + (key - 'A');
      if (key >= '0' && key <= '9') press.us_character = U'0' + (key - '0');
      if (key == VK_OEM_PLUS) press.us_character = U'=';
      if (key == VK_OEM_MINUS) press.us_character = U'-';
      break;
    }
  }
  press.alt_gr = control && alt;
  press.ctrl = control && !press.alt_gr;
  press.alt = alt && !press.alt_gr;
  press.shift = shift;
  return press;
}

// Whether the user's apps are set to the dark theme (Settings, Personalisation, Colours).
bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (::RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return false;
  return light == 0;
}

void register_class() {
  [[maybe_unused]] static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The window paints its own background (light or dark, WM_ERASEBKGND).
    window_class.hbrBackground = nullptr;
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
}

// Logical to physical pixels, rounded to the nearest: 800 at 144 DPI is 800 * 144 / 96 = 1200, and
// 101 at 120 DPI is 126.25, so 126.
LONG scaled(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

// The serialised origin of a page's address; "null" (matching no document) when it cannot be read.
std::string origin_of(const std::string& url_text) {
  auto url = Url::parse(url_text);
  return url ? url->origin().serialize() : "null";
}

// Reads the thread's last error, so it has to be called straight after the call that failed,
// before another API call can replace the code.
std::string error_text(const char* what) {
  return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")";
}

// Per-monitor DPI functions exist from Windows 10 1607; older systems fall back to 96 DPI maths.
UINT dpi_of(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  // Looked up by name once, so the program still loads on a system whose user32.dll lacks the
  // export.
  static const Fn function = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = function && hwnd ? function(hwnd) : 0;
  // Zero, from a missing function or a null window, becomes 96, so callers always have a usable
  // scale.
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Grows a client rectangle in place to the outer rectangle of a window with these styles. FALSE
// means no menu bar is counted. The fallback ignores `dpi`.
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
      m_on_new_window(options.on_new_window),
      m_new_windows(app.config().client_base_url),
      m_resizable(options.resizable) {
  if (options.min_inner_size) m_min_inner = *options.min_inner_size;
}

Win32Window::~Win32Window() {
  // The view sits inside the window, so it is released first. After a normal WM_DESTROY the view
  // and the handle are both null already, and only the taskbar object is left to release.
  m_view.reset();
  if (m_hwnd && ::IsWindow(m_hwnd)) {
    // Gone from the registry already (or the whole App is): no more callbacks into it.
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
  }
  // A raw COM pointer: this object owns one reference, taken in set_overlay_icon_impl().
  if (m_taskbar) m_taskbar->Release();
}

Result<std::shared_ptr<Win32Window>> Win32Window::create(Win32App& app,
                                                         const WindowOptions& options) {
  // The constructor is private, hence no make_shared. If build() fails, the reference held here is
  // dropped and the destructor destroys an HWND that was already made.
  std::shared_ptr<Win32Window> window(new Win32Window(app, options));
  if (auto r = window->build(options); !r) return std::unexpected(r.error());
  return window;
}

// Computed from the two flags, not read from the window, so WS_VISIBLE is never in it and a caller
// changing a live window must add that bit back. Without decorations the result is WS_POPUP alone,
// whether or not the window is resizable, since the frame bits cover all of WS_OVERLAPPEDWINDOW.
DWORD Win32Window::style() const {
  DWORD style = kFramedStyle;
  if (!m_resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!m_decorated) style = (style & ~kFrameBits) | WS_POPUP;
  return style;
}

DWORD Win32Window::ex_style() const { return WS_EX_APPWINDOW; }

UINT Win32Window::dpi() const { return dpi_of(m_hwnd); }

// Uses the styles the window has at this moment, so in full screen, where the frame bits are gone,
// no frame is added.
SIZE Win32Window::outer_for_inner(SIZE inner, UINT for_dpi) const {
  RECT rect{0, 0, inner.cx, inner.cy};
  adjust_for_dpi(&rect, static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_STYLE)),
                 static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)), for_dpi);
  // The left and top edges move below zero, so the size is a difference. With an 8 pixel border
  // and a 31 pixel top, 800 x 600 becomes (-8, -31, 808, 608), which is 816 x 639.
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
  // Files dropped on the window go to the page: the engine's own window takes them (the frame
  // asks for none of its own).
  apply_theme();

  WebViewEnvironment environment;
  environment.data_folder = options.data_folder;
  environment.browser_args = options.browser_args;
#ifndef NDEBUG
  environment.developer_tools = true;
#endif
  auto view = create_web_view(m_hwnd, environment, *this);
  if (!view) return std::unexpected(view.error());
  m_view = std::move(*view);
  // The navigation rule is attached (this host) before the first load. The engine runs
  // document-start scripts in every frame: each is kept to the client's top frame.
  m_client_origin = m_win32.config().client_base_url.origin().serialize();
  for (const auto& script : options.init_scripts)
    m_view->add_script_at_document_start(client_top_frame_only(script, m_client_origin));
  apply_theme();
  m_client_url = options.url;
  layout_view();
  if (auto r = m_view->navigate(options.url); !r) return r;
  if (options.visible) ::ShowWindow(m_hwnd, SW_SHOWNORMAL);
  return ok();
}

void Win32Window::layout_view() {
  // Reached through WM_SIZE before build() has made the view, hence the check.
  if (!m_view) return;
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  m_view->set_bounds(client);
}

void Win32Window::send_event(const WindowEvent& event) {
  // The registry's reference keeps this window alive while listeners run.
  auto self = m_win32.window(label());
  // A label the registry does not know, as while build() is still running, drops the event
  // silently.
  if (self) m_win32.dispatch_window_event(label(), event);
}

LRESULT CALLBACK Win32Window::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The pointer is null once WM_DESTROY or the destructor has cleared it, so late messages such as
  // WM_NCDESTROY never reach an object that may be gone.
  if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

// Each group of messages has its handler; nullopt sends the message on to DefWindowProcW.
LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  std::optional<LRESULT> handled;
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      // After WM_DESTROY this object may be gone: nothing of it is read past the handler.
      handled = on_lifetime(message, wparam);
      break;
    case WM_MOVE:
    case WM_SIZE:
    case WM_GETMINMAXINFO:
    case WM_DPICHANGED:
      handled = on_geometry(message, wparam, lparam);
      break;
    case WM_ACTIVATE:
    case WM_SETFOCUS:
      handled = on_focus(message, wparam);
      break;
    case WM_ERASEBKGND:
    case WM_PAINT:
    case WM_SETTINGCHANGE:
      handled = on_drawing(message, wparam, lparam);
      break;
    case WM_COMMAND:
    case WM_TIMER:
      handled = on_retry(message, wparam);
      break;
    default:
      break;
  }
  if (handled) return *handled;
  return ::DefWindowProcW(m_hwnd, message, wparam, lparam);
}

// Closing, destruction and the end of the session.
std::optional<LRESULT> Win32Window::on_lifetime(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_CLOSE: {
      // The close button and the system's close command: the listeners may keep the window.
      auto self = m_win32.window(label());
      if (!self) return std::nullopt;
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
    default:
      return std::nullopt;
  }
}

// Position, size and scale.
std::optional<LRESULT> Win32Window::on_geometry(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOVE: {
      if (::IsIconic(m_hwnd)) return std::nullopt;
      if (m_view) m_view->parent_moved();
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
      if (m_retry_button) {
        const UINT window_dpi = dpi();
        const int width = scaled(120, window_dpi);
        const int height = scaled(32, window_dpi);
        ::SetWindowPos(m_retry_button, nullptr, (LOWORD(lparam) - width) / 2,
                       HIWORD(lparam) - height - scaled(40, window_dpi), width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      }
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
      if (m_view) m_view->parent_moved();
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Activation and the keyboard focus.
std::optional<LRESULT> Win32Window::on_focus(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_ACTIVATE: {
      if (LOWORD(wparam) != WA_INACTIVE && m_view && !::IsIconic(m_hwnd)) m_view->focus();
      WindowEvent event;
      event.kind =
          LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused;
      send_event(event);
      return std::nullopt;
    }
    case WM_SETFOCUS:
      // The keys go to the page, not to the frame around it.
      if (m_view) m_view->focus();
      return 0;
    default:
      return std::nullopt;
  }
}

// The background, the text where the web view could not be made, and the light or dark theme.
std::optional<LRESULT> Win32Window::on_drawing(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(m_hwnd, &client);
      HBRUSH brush = ::CreateSolidBrush(m_dark ? kDarkBackground : kLightBackground);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      ::DeleteObject(brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(m_hwnd, &paint);
      if (!m_view_failure.empty()) {
        // Where the web view could not be made: what failed, above the button that tries again.
        RECT area{};
        ::GetClientRect(m_hwnd, &area);
        ::InflateRect(&area, -scaled(24, dpi()), -scaled(24, dpi()));
        area.bottom -= scaled(48, dpi());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, m_dark ? RGB(0xF0, 0xF0, 0xF0) : RGB(0x1D, 0x24, 0x33));
        const std::wstring text = widen(m_view_failure);
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                    DT_CENTER | DT_VCENTER | DT_WORDBREAK);
      }
      ::EndPaint(m_hwnd, &paint);
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        apply_theme();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The button that tries to make the web view again, and the timer of the next try.
std::optional<LRESULT> Win32Window::on_retry(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kRetryButtonId && HIWORD(wparam) == BN_CLICKED && m_view) {
        m_view_failure.clear();
        ::ShowWindow(m_retry_button, SW_HIDE);
        ::InvalidateRect(m_hwnd, nullptr, TRUE);
        m_view->retry_creation();
        return 0;
      }
      return std::nullopt;
    case WM_TIMER:
      if (wparam == kRetryTimer) {
        ::KillTimer(m_hwnd, kRetryTimer);
        retry_now();
        return 0;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- web view host --------------------------------------------------------------------------

bool Win32Window::navigation_starting(const std::string& url, bool user_initiated) {
  if (m_on_navigation && !m_on_navigation(NavigationRequest{url})) {
    // The user's click on a link away from the client goes to the browser (once per activation,
    // the shell's rule); a script's or a redirect's is only refused.
    RefusedNavigation refused;
    refused.target_url = url;
    refused.user_initiated = user_initiated;
    refused.activation = user_initiated ? ++m_activation : m_activation;
    open_decided(url, m_new_windows.refused_navigation(refused));
    return false;
  }
  // A client page is on its way (the own page's link, a reload): the own page goes with it.
  // Over the page that says the renderer keeps ending, only the user loads it: the count of
  // ends starts anew.
  if (m_own_page == OwnPage::Ended || m_own_page == OwnPage::Unresponsive) m_crashes.reset();
  m_client_url = url;
  m_expect_own_page = false;
  return true;
}

void Win32Window::navigation_completed(LoadOutcome outcome, int error_status) {
  if (std::exchange(m_expect_own_page, false)) return;  // the own page itself
  if (outcome == LoadOutcome::Loaded) {
    m_own_page = OwnPage::None;
    m_backoff.reset();
    return;
  }
  if (outcome != LoadOutcome::Unreachable) return;
  log_warn(kLog, "the page could not be loaded (error status {})", error_status);
  const auto delay = m_backoff.next_delay();
  show_own_page(OwnPage::Unreachable, "error status " + std::to_string(error_status), delay);
  schedule_retry(delay);
}

void Win32Window::page_failed(PageFailure failure) {
  if (failure == PageFailure::Unresponsive) {
    // It may come back by itself: the user is offered the reload, nothing is thrown away unasked.
    show_own_page(OwnPage::Unresponsive, "", std::nullopt);
    return;
  }
  if (auto delay = m_crashes.ended(CrashGuard::Clock::now())) {
    schedule_retry(*delay);
    return;
  }
  // It keeps ending: the own page, and a reload only when the user asks.
  ::KillTimer(m_hwnd, kRetryTimer);
  show_own_page(OwnPage::Ended, "", std::nullopt);
}

void Win32Window::network_changed() {
  if (m_own_page != OwnPage::Unreachable) return;
  ::KillTimer(m_hwnd, kRetryTimer);
  m_backoff.reset();
  retry_now();
}

void Win32Window::schedule_retry(std::chrono::milliseconds delay) {
  ::SetTimer(m_hwnd, kRetryTimer, static_cast<UINT>(std::max<long long>(delay.count(), 1)),
             nullptr);
}

void Win32Window::retry_now() {
  if (!m_view || m_client_url.empty()) return;
  (void)m_view->navigate(m_client_url);
}

void Win32Window::show_own_page(OwnPage kind, const std::string& detail,
                                std::optional<std::chrono::milliseconds> next_try) {
  if (!m_view) return;
  std::string heading, message;
  switch (kind) {
    case OwnPage::Unreachable:
      heading = "No connection";
      message = "Palomire cannot reach its server. Check the network connection.";
      break;
    case OwnPage::Ended:
      heading = "The page stopped";
      message = "The page stopped several times in a short while.";
      break;
    case OwnPage::Unresponsive:
      heading = "The page does not respond";
      message = "The page stopped responding. It may recover by itself, or you can reload it.";
      break;
    case OwnPage::None:
      return;
  }
  const bool dark = m_dark;
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Palomire</title><style>"
      "html,body{height:100%;margin:0}body{font:15px/1.45 system-ui,sans-serif;display:flex;"
      "align-items:center;justify-content:center;" +
      std::string(dark ? "background:#202020;color:#f0f0f0}"
                       : "background:#eef1f6;color:#1d2433}") +
      "main{max-width:30em;padding:2em}a{display:inline-block;padding:.5em 1.4em;border-radius:6px;"
      "background:#2a6fd6;color:white;text-decoration:none}.detail{font-size:12px;opacity:.7}"
      "</style></head><body><main><h1>" +
      html_escaped(heading) + "</h1><p>" + html_escaped(message) + "</p>";
  if (!detail.empty()) html += "<p class=\"detail\">" + html_escaped(detail) + "</p>";
  if (next_try) {
    html += "<p>Next try in " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*next_try).count()) +
            " s</p>";
  }
  // The link loads the client's page through the navigation rule, as any link of a page does.
  html += "<p><a href=\"" + html_escaped(m_client_url) + "\">" +
          (kind == OwnPage::Unreachable ? "Try again" : "Reload") + "</a></p></main></body></html>";
  m_own_page = kind;
  m_expect_own_page = true;
  m_view->show_own_page(html);
}

void Win32Window::new_window_requested(const PopupRequest& request) {
  // The shell's rule decides. The engine does not tell the window about the user's clicks and
  // keys; it uses an activation up with the first window.open itself, so each request that
  // carries its gesture flag stands for an activation of its own here.
  NewWindowRequest asked;
  asked.target_url = request.url;
  if (!request.source_frame_url.empty()) asked.requester = request.source_frame_url;
  asked.user_gesture = request.user_initiated;
  asked.activation = request.user_initiated ? ++m_activation : m_activation;
  asked.page_opened_windows = m_win32.page_opened_windows();
  open_decided(request.url, m_new_windows.new_window(asked));
}

void Win32Window::open_decided(const std::string& url, const NewWindowDecision& decision) {
  if (decision.notable) {
    log_info(kLog, "{}", decision.reason);
  } else {
    log_debug(kLog, "{}", decision.reason);
  }
  if (decision.action == NewWindowAction::Nothing || !m_on_new_window) return;
  // Outside the engine's event: the handler may open windows or start programs.
  m_win32.post_to_main([app = &m_win32, window_label = label(), url, action = decision.action] {
    auto* window = app->win32_window(window_label);
    if (window && window->alive() && window->m_on_new_window) window->m_on_new_window(url, action);
  });
}

void Win32Window::media_permission_requested(const MediaPermissionRequest& request,
                                             std::function<void(bool)> answer) {
  std::vector<MediaKind> kinds;
  if (request.camera) kinds.push_back(MediaKind::Camera);
  if (request.microphone) kinds.push_back(MediaKind::Microphone);
  const bool from_client = origin_of(request.url) == m_client_origin && !own_page_shown();
  const MediaDecision decision =
      decide_media(kinds, from_client, [&](MediaKind kind) { return m_win32.media_answer(kind); });
  switch (decision.verdict) {
    case MediaDecision::Verdict::Allow:
      answer(true);
      return;
    case MediaDecision::Verdict::Deny:
      answer(false);
      return;
    case MediaDecision::Verdict::Ask:
      break;
  }
  // Asked outside the engine's event, so that the question's own message loop runs freely.
  m_win32.post_to_main([app = &m_win32, window_label = label(), to_ask = decision.to_ask,
                        answer = std::move(answer)] {
    auto* window = app->win32_window(window_label);
    if (!window || !window->alive()) {
      answer(false);
      return;
    }
    const bool allowed =
        app->ask_user(window->hwnd(), media_question(app->config().product_name, to_ask));
    for (MediaKind kind : to_ask) app->set_media_answer(kind, allowed);
    answer(allowed);
  });
}

bool Win32Window::key_pressed(UINT virtual_key, bool control, bool shift, bool alt) {
  const Shortcut shortcut = shortcut_for(key_press(virtual_key, control, shift, alt));
  if (shortcut == Shortcut::None || !m_view) return false;
  switch (shortcut) {
    case Shortcut::Reload:
    case Shortcut::ReloadBypassingCache:
      if (own_page_shown()) {
        m_crashes.reset();
        retry_now();
      } else {
        m_view->reload(shortcut == Shortcut::ReloadBypassingCache);
      }
      break;
    case Shortcut::ZoomIn:
      set_zoom_level(next_zoom(m_zoom, ZoomDirection::In));
      break;
    case Shortcut::ZoomOut:
      set_zoom_level(next_zoom(m_zoom, ZoomDirection::Out));
      break;
    case Shortcut::ZoomReset:
      set_zoom_level(kDefaultZoom);
      break;
    case Shortcut::FullScreen:
      (void)set_fullscreen_impl(!m_fullscreen);
      break;
    case Shortcut::Close:
      // As the close button: the listeners decide (the last window hides). Not inside the
      // engine's event, since the window may go.
      ::PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
      break;
    case Shortcut::Quit:
      m_win32.exit(0);
      break;
    case Shortcut::Find:
    case Shortcut::FindNext:
    case Shortcut::FindPrevious:
    case Shortcut::Print:
    case Shortcut::Settings:
      // No find bar, print dialog or settings page of the program's own here: the page may have
      // the key.
      return false;
    case Shortcut::None:
      break;
  }
  return true;
}

void Win32Window::set_zoom_level(double level) { m_win32.set_zoom(clamp_zoom(level)); }

void Win32Window::apply_zoom(double level) {
  m_zoom = level;
  if (m_view) m_view->set_zoom(level);
}

void Win32Window::view_failed(const std::string& text) {
  // The main window that never showed a page ends the program; one that did (its engine ended
  // and could not be made again) offers to try again, as any other window.
  if (!m_showed_page && m_win32.window_view_failed(label(), text)) return;
  // Another window: what failed, and a button that tries again.
  m_view_failure = "Palomire could not show this window: " + text;
  if (!m_retry_button) {
    m_retry_button = ::CreateWindowExW(
        0, L"BUTTON", L"Try again", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, m_hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRetryButtonId)), ::GetModuleHandleW(nullptr),
        nullptr);
  }
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  ::SendMessageW(m_hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  ::ShowWindow(m_retry_button, SW_SHOW);
  ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void Win32Window::apply_theme() {
  const bool dark = system_prefers_dark();
  m_dark = dark;
  const BOOL value = dark ? TRUE : FALSE;
  // Refused by systems before Windows 10 20H1: the title bar then stays as the system draws it.
  ::DwmSetWindowAttribute(m_hwnd, kUseImmersiveDarkMode, &value, sizeof(value));
  if (m_view) m_view->set_background(dark ? kDarkBackground : kLightBackground);
  ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void Win32Window::document_started() {
  m_showed_page = true;
  m_win32.page_document_committed(label());
}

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
  // A minimised window's page stays hidden (throttled) until it is restored.
  if (m_view) m_view->set_visible(!::IsIconic(m_hwnd));
  return ok();
}

Result<void> Win32Window::hide_impl() {
  ::ShowWindow(m_hwnd, SW_HIDE);
  // Hiding a window sends no minimise message, so the page has to be told here.
  if (m_view) m_view->set_visible(false);
  return ok();
}

Result<void> Win32Window::minimize_impl() {
  ::ShowWindow(m_hwnd, SW_MINIMIZE);
  return ok();
}

Result<void> Win32Window::unminimize_impl() {
  // The check matters because SW_RESTORE would also shrink a maximised window.
  if (::IsIconic(m_hwnd)) ::ShowWindow(m_hwnd, SW_RESTORE);
  return ok();
}

Result<void> Win32Window::maximize_impl() {
  ::ShowWindow(m_hwnd, SW_MAXIMIZE);
  return ok();
}

Result<void> Win32Window::unmaximize_impl() {
  // Likewise, SW_RESTORE would also open a minimised window, which is left alone here.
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
    if (m_view) m_view->focus();
  } else {
    ::SetForegroundWindow(m_hwnd);
  }
  return ok();
}

Result<void> Win32Window::request_user_attention_impl(AttentionKind /*kind*/) {
  // Nothing to draw attention to when the user already looks at the window.
  if (::GetForegroundWindow() == m_hwnd && !::IsIconic(m_hwnd)) return ok();
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = m_hwnd;
  flash.dwFlags = FLASHW_TRAY;
  flash.uCount = kInformationalFlashes;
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
  // The length can be larger than the real text, so the string is cut to the number of characters
  // actually copied.
  const int length = ::GetWindowTextLengthW(m_hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(m_hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
  return narrow(text);
}

Result<bool> Win32Window::is_visible_impl() { return ::IsWindowVisible(m_hwnd) != FALSE; }
Result<bool> Win32Window::is_minimized_impl() { return ::IsIconic(m_hwnd) != FALSE; }
Result<bool> Win32Window::is_maximized_impl() { return ::IsZoomed(m_hwnd) != FALSE; }
// Windows has no full-screen state to ask for, so the flag is the record.
Result<bool> Win32Window::is_fullscreen_impl() { return m_fullscreen; }
Result<bool> Win32Window::is_decorated_impl() { return m_decorated; }

Result<void> Win32Window::set_fullscreen_impl(bool fullscreen) {
  // Besides saving work, this keeps a repeated request from overwriting the saved frame with the
  // full-screen one.
  if (fullscreen == m_fullscreen) return ok();
  if (fullscreen) {
    m_saved_style = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE);
    // GetWindowPlacement requires the length to be filled in beforehand.
    m_saved_placement.length = sizeof(m_saved_placement);
    ::GetWindowPlacement(m_hwnd, &m_saved_placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // Fails before the window has been touched, so it stays framed and m_fullscreen stays false.
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
      return fail(error_text("cannot read the window's monitor"));
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE,
                        (m_saved_style & ~static_cast<LONG_PTR>(kFrameBits)) | WS_POPUP);
    // The whole monitor, including the part the taskbar covers, not the work area.
    const RECT& area = monitor.rcMonitor;
    ::SetWindowPos(m_hwnd, HWND_TOP, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, m_saved_style);
    ::SetWindowPlacement(m_hwnd, &m_saved_placement);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  // Changed last: the calls above send their move and size messages first, so a listener running
  // then still reads the old value.
  m_fullscreen = fullscreen;
  return ok();
}

Result<void> Win32Window::set_decorations_impl(bool decorated) {
  if (decorated == m_decorated) return ok();
  // Keeps the client area where it is: the frame grows or shrinks around it.
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  ::MapWindowPoints(m_hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  // Has to come before the calls to style() below, which read it.
  m_decorated = decorated;
  // style() never contains WS_VISIBLE; without carrying the bit over, a window on screen would be
  // marked as hidden.
  const LONG_PTR visible = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE) & WS_VISIBLE;
  ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, static_cast<LONG_PTR>(style()) | visible);
  RECT outer = client;
  // A client area at (100, 100, 900, 700) with an 8 pixel border and a 31 pixel top gives (92, 69,
  // 908, 708), so the page does not move on the screen.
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
  // The size is already physical, so only the frame is added and no DPI scaling is applied.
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
  // 96 DPI gives 1.0 and 144 DPI gives 1.5.
  return static_cast<double>(dpi()) / USER_DEFAULT_SCREEN_DPI;
}

Result<void> Win32Window::destroy_impl() {
  if (!m_hwnd) return ok();
  // WM_DESTROY takes the window out of the registry.
  if (!::DestroyWindow(m_hwnd)) return fail(error_text("cannot destroy the window"));
  // WM_DESTROY has been handled by now and may have dropped the registry's reference, so no member
  // is read after the call; callers need a reference of their own.
  return ok();
}

void Win32Window::set_overlay_icon_impl(const std::optional<Image>& image) {
  // Created on first use and kept until the destructor. After a failure the pointer is null again,
  // so the next call makes a new attempt.
  if (!m_taskbar) {
    const HRESULT hr = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(&m_taskbar));
    // Covers both steps: if the object was made but HrInit failed, it is released and E_FAIL
    // recorded.
    if (FAILED(hr) || FAILED(m_taskbar->HrInit())) {
      if (m_taskbar) m_taskbar->Release();
      m_taskbar = nullptr;
      m_overlay_result = FAILED(hr) ? hr : E_FAIL;
      return;
    }
  }
  // Left empty when there is no image, and a null icon removes the overlay.
  IconHandle next;
  if (image) {
    auto icon = icon_from_image(*image);
    if (!icon) {
      log_warn(kLog, "the overlay icon cannot be made: {}", icon.error_text());
      // The overlay shown before stays, and so does the last recorded result.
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
  // The message is posted, not sent, so this returns before the move loop starts.
  return ok();
}

Result<std::string> Win32Window::url_impl() {
  // The view is null once WM_DESTROY has been handled.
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

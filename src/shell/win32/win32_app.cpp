// The Windows back-end's application: the message loop, the wake-up window through which other
// threads reach the main thread, monitors, notifications, opening with the default handler and
// restart.
#include "shell/win32/win32_app.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
// The IP helper's notifications need the socket headers first, in this order.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/wide_text.hpp"
#include "config/config.hpp"
#include "shell/settings.hpp"
#include "shell/win32/win32_tray.hpp"
#include "shell/win32/win32_window.hpp"

namespace palomire {
namespace {

constexpr std::string_view kLog = "palomire::shell::win32";
constexpr wchar_t kDispatcherClass[] = L"PalomireDispatcher";
// Posted to the dispatcher window: queued main-thread work is waiting. A window message rather
// than a thread message, because modal loops (menus, moving a window) drop thread messages.
constexpr UINT kWakeMessage = WM_APP + 0x20;

// One argument as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

std::string_view enable_per_monitor_dpi() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = user32 ? reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
                                  ::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                            : nullptr;
  if (set_context) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return "per-monitor-v2";
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return "per-monitor";
    // Already set for this process (a second App in one test process).
    if (::GetLastError() == ERROR_ACCESS_DENIED) return "per-monitor-v2";
  }
  if (SUCCEEDED(::SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE))) return "per-monitor";
  if (::SetProcessDPIAware()) return "system";
  return "unaware";
}

Win32App::Win32App() {
  enable_per_monitor_dpi();
  // Windows, the taskbar list and the shell's icons want a single-threaded apartment.
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  m_com = SUCCEEDED(hr);
  [[maybe_unused]] static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32App::dispatcher_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kDispatcherClass;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  m_dispatcher = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), this);
  // Interfaces that come or go: on a thread of the system's, handed to the main thread.
  const auto changed = [](PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    auto* self = static_cast<Win32App*>(context);
    self->post_to_main([self] { self->network_changed(); });
  };
  if (::NotifyIpInterfaceChange(AF_UNSPEC, changed, this, FALSE, &m_network_notification) !=
      NO_ERROR) {
    m_network_notification = nullptr;
    log_info(kLog, "network changes are not reported here: pages are tried again on schedule");
  }
}

Win32App::~Win32App() {
  // Waits for a notification under way.
  if (m_network_notification) ::CancelMibChangeNotify2(m_network_notification);
  // Windows hold taskbar COM objects and native windows: gone while COM and this App still work.
  for (auto& window : windows()) (void)window->destroy();
  if (auto tray = m_tray.lock()) tray->remove();
  if (m_dispatcher) {
    ::SetWindowLongPtrW(m_dispatcher, GWLP_USERDATA, 0);
    ::DestroyWindow(m_dispatcher);
  }
  if (m_com) ::CoUninitialize();
}

Result<std::unique_ptr<App>> create_app() {
  auto app = std::make_unique<Win32App>();
  if (!app->dispatcher()) {
    return fail("cannot create the main thread's message window (error " +
                std::to_string(::GetLastError()) + ")");
  }
  return std::unique_ptr<App>(std::move(app));
}

LRESULT CALLBACK Win32App::dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == kWakeMessage) {
    // Cleared before draining: work posted from now on posts a new wake-up.
    self->m_wake_pending = false;
    self->drain_main_queue();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- the loop -------------------------------------------------------------------------------

void Win32App::wake_main_impl() {
  if (!m_wake_pending.exchange(true)) ::PostMessageW(m_dispatcher, kWakeMessage, 0, 0);
}

void Win32App::run_loop_impl() {
  m_quit = false;
  MSG message{};
  while (!m_quit) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) break;  // WM_QUIT or an error
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (auto tray = m_tray.lock()) tray->remove();
}

void Win32App::quit_loop_impl() {
  m_quit = true;
  ::PostQuitMessage(0);
}

bool Win32App::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        m_quit = true;
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    drain_main_queue();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left.count(), 50));
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

// ---- windows and tray -----------------------------------------------------------------------

Result<std::shared_ptr<Window>> Win32App::create_window_impl(const WindowOptions& options) {
  if (m_main_label.empty()) m_main_label = options.label;
  auto window = Win32Window::create(*this, options);
  if (!window) return std::unexpected(window.error());
  (*window)->apply_zoom(settings().zoom());
  return std::shared_ptr<Window>(*window);
}

bool Win32App::window_view_failed(const std::string& label, const std::string& text) {
  if (label != m_main_label) return false;
  const std::string fatal_text = "Failed to open main window: " + text;
  if (fatal_for_tests) {
    fatal_for_tests(fatal_text);
    return true;
  }
  fatal(fatal_text, 1);
}

bool Win32App::ask_user(HWND owner, const std::string& question) {
  if (answer_for_tests) return answer_for_tests(question);
  return ::MessageBoxW(owner, widen(question).c_str(), widen(config().product_name).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<bool> Win32App::media_answer(MediaKind kind) {
  return settings().media_answer(media_kind_key(kind));
}

void Win32App::set_media_answer(MediaKind kind, bool allowed) {
  settings().set_media_answer(media_kind_key(kind), allowed);
}

void Win32App::set_zoom(double level) {
  settings().set_zoom(level);
  const double kept = settings().zoom();
  for (auto& window : windows()) {
    if (auto* win32 = dynamic_cast<Win32Window*>(window.get()); win32 && win32->alive())
      win32->apply_zoom(kept);
  }
}

void Win32App::network_changed() {
  for (auto& window : windows()) {
    if (auto* win32 = dynamic_cast<Win32Window*>(window.get()); win32 && win32->alive())
      win32->network_changed();
  }
}

Win32Window* Win32App::win32_window(const std::string& label) {
  return dynamic_cast<Win32Window*>(window(label).get());
}

Result<std::shared_ptr<TrayIcon>> Win32App::create_tray_impl(const TrayOptions& options) {
  auto tray = Win32Tray::create(*this, options);
  if (!tray) return std::unexpected(tray.error());
  m_tray = *tray;
  return std::shared_ptr<TrayIcon>(*tray);
}

// ---- system ---------------------------------------------------------------------------------

Result<std::vector<Monitor>> Win32App::monitors_impl() {
  std::vector<Monitor> list;
  auto collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    auto& out = *reinterpret_cast<std::vector<Monitor>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
    UINT dpi_x = 96;
    UINT dpi_y = 96;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
    Monitor m;
    m.name = narrow(info.szDevice);
    m.position = {info.rcMonitor.left, info.rcMonitor.top};
    m.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
              static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    m.scale_factor = dpi_x / 96.0;
    m.work_position = {info.rcWork.left, info.rcWork.top};
    m.work_size = {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                   static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)};
    out.push_back(std::move(m));
    return TRUE;
  };
  if (!::EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&list)))
    return fail("EnumDisplayMonitors failed (error " + std::to_string(::GetLastError()) + ")");
  return list;
}

Result<void> Win32App::show_notification_impl(const NotificationRequest& request) {
  // Balloons come from the notification-area icon; before it exists there is nothing to show from.
  auto tray = m_tray.lock();
  if (!tray) return fail("no notification-area icon to show the notification from");
  return tray->show_balloon(request.title, request.body, request.silent);
}

Result<void> Win32App::open_with_default_handler_impl(const std::string& target) {
  // The target goes to the shell as a file or URL of its own, never into a command line.
  const auto code = reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, L"open", widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code > 32) return ok();
  return fail("cannot open " + target + " (ShellExecuteW reported " + std::to_string(code) + ")");
}

void Win32App::restart_impl() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path)) {
    log_error(kLog, "cannot start the program again: its file name is unknown");
    return;
  }
  // The file on disk, which an update may have replaced, with the arguments of this run.
  std::wstring command_line = quote_argument(path);
  const auto& args = arguments();
  for (std::size_t i = 1; i < args.size(); ++i)
    command_line += L" " + quote_argument(widen(args[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(path, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    log_error(kLog, "cannot start the program again (error {})", ::GetLastError());
    return;
  }
  ::AllowSetForegroundWindow(process.dwProcessId);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace palomire

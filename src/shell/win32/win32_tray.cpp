// The notification-area icon of the Windows back-end.
#include "shell/win32/win32_tray.hpp"

#include <windowsx.h>

#include "base/log.hpp"
#include "base/wide_text.hpp"
#include "shell/win32/win32_app.hpp"

namespace palomire {
namespace {

constexpr std::string_view kLog = "palomire::shell::win32";
constexpr wchar_t kClassName[] = L"PalomireTray";
// Menu command ids: the item's index plus this.
constexpr UINT kFirstCommand = 1;

// The function-local static runs the lambda once, so a later tray reuses the class. The result is
// not looked at: if registration fails, CreateWindowExW in build() fails and reports it. The class
// starts with DefWindowProcW because messages sent during window creation arrive before build()
// has stored the object's pointer.
void register_class() {
  [[maybe_unused]] static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
}

// Cuts text that does not fit and terminates it: szTip has 128 elements, so at most 127 UTF-16
// units are kept.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = L'\0';
}

}  // namespace

// Makes no system object. That is left to build(), which can return an error.
Win32Tray::Win32Tray(Win32App& app, TrayOptions options)
    : TrayIcon(app), m_win32(app), m_options(std::move(options)) {
  m_tooltip = widen(m_options.tooltip);
}

// The icon goes first, while the window still exists, because the shell finds an icon by its
// window and id.
Win32Tray::~Win32Tray() {
  remove();
  if (m_menu) ::DestroyMenu(m_menu);
  // With the pointer cleared, the messages DestroyWindow sends go to default handling and not to
  // an object being destroyed.
  if (m_hwnd) {
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
  }
}

// When build() fails, dropping the pointer runs the destructor, which releases whatever had been
// made by then; hence its null checks.
Result<std::shared_ptr<Win32Tray>> Win32Tray::create(Win32App& app, const TrayOptions& options) {
  std::shared_ptr<Win32Tray> tray(new Win32Tray(app, options));
  if (auto r = tray->build(); !r) return std::unexpected(r.error());
  return tray;
}

Result<void> Win32Tray::build() {
  register_class();
  // A hidden top-level window, not a message-only one: only top-level windows hear the
  // TaskbarCreated broadcast that follows a restart of Explorer.
  m_hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Palomire tray", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!m_hwnd) {
    return fail("cannot create the tray's window (error " + std::to_string(::GetLastError()) + ")");
  }
  ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));
  m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");

  m_menu = ::CreatePopupMenu();
  if (!m_menu) return fail("cannot create the tray menu");
  // The item at index i gets command id i + 1: three items have ids 1, 2 and 3. Id 0 stays free,
  // since TrackPopupMenuEx returns it when nothing was chosen.
  for (std::size_t i = 0; i < m_options.menu.size(); ++i) {
    const MenuItem& item = m_options.menu[i];
    const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    if (!::AppendMenuW(m_menu, flags, kFirstCommand + i, widen(item.label).c_str()))
      return fail("cannot add the tray menu item " + item.id);
  }

  auto icon = icon_from_image(m_options.image);
  if (!icon) return fail("the tray picture cannot be made an icon: " + icon.error_text());
  // Must be set before add(), which takes the handle from here through icon_data().
  m_icon.reset(*icon);
  // Without a notification area (no Explorer yet) the icon is added when TaskbarCreated comes.
  if (!add()) log_warn(kLog, "the notification area did not take the tray icon; waiting for it");
  return ok();
}

// The window and kIconId together name the icon in every shell call. The other fields are filled
// in regardless, but the shell reads only those that `flags` selects, so a removal passes 0.
NOTIFYICONDATAW Win32Tray::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = m_hwnd;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = m_icon.get();
  copy_text(data.szTip, m_tooltip);
  return data;
}

bool Win32Tray::add() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  m_added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (m_added) {
    ++m_times_added;
    // The version belongs to the added icon, so it is set again after each successful add.
    // handle() decodes the version 4 layout and would misread the older one.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return m_added;
}

void Win32Tray::remove() {
  // Makes a second call harmless, such as the destructor's after an explicit removal at exit.
  if (!m_added) return;
  NOTIFYICONDATAW data = icon_data(0);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  m_added = false;
}

LRESULT CALLBACK Win32Tray::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

void Win32Tray::notify(const TrayEvent& event) {
  if (m_options.on_event) m_options.on_event(m_win32, event);
}

LRESULT Win32Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // With every client window closed, this is the program's one top-level window.
  if (message == WM_ENDSESSION) {
    // wParam is zero when the end of the session was called off; the program then goes on.
    if (wparam) m_win32.end_session();
    return 0;
  }
  // The id is 0 if registering the message failed. Without the second test, the WM_NULL that
  // show_menu() posts, also 0, would be taken for the broadcast.
  if (message == m_taskbar_created && m_taskbar_created != 0) {
    // Explorer started again with an empty notification area. Removed first, in case the
    // broadcast came while our icon is still there (NIM_ADD refuses an icon that exists).
    NOTIFYICONDATAW data = icon_data(0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    m_added = false;
    // Brings back the current picture and tooltip, including changes made while no icon was shown.
    add();
    return 0;
  }
  if (message != kCallbackMessage) return ::DefWindowProcW(m_hwnd, message, wparam, lparam);
  // NOTIFYICON_VERSION_4: the event in the low word of lParam, the anchor point in wParam.
  const UINT event = LOWORD(lparam);
  // The macros keep the sign, which a monitor left of or above the primary one needs: a low word
  // of 0xFF38 is x = -200.
  const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  using Kind = TrayEvent::Kind;
  auto click = [&](MouseButton button, ButtonState state) {
    notify(TrayEvent{Kind::Click, button, state});
  };
  switch (event) {
    case WM_LBUTTONDOWN:
      click(MouseButton::Left, ButtonState::Down);
      break;
    case WM_LBUTTONUP:
      click(MouseButton::Left, ButtonState::Up);
      if (m_options.menu_on_left_click) show_menu(anchor);
      break;
    case WM_RBUTTONDOWN:
      click(MouseButton::Right, ButtonState::Down);
      break;
    case WM_RBUTTONUP:
      // Only reported. The shell sends WM_CONTEXTMENU as well, and that opens the menu; opening it
      // here too would show it twice.
      click(MouseButton::Right, ButtonState::Up);
      break;
    case WM_MBUTTONDOWN:
      click(MouseButton::Middle, ButtonState::Down);
      break;
    case WM_MBUTTONUP:
      click(MouseButton::Middle, ButtonState::Up);
      break;
    case WM_LBUTTONDBLCLK:
      notify(TrayEvent{Kind::DoubleClick, MouseButton::Left, ButtonState::Down});
      break;
    case WM_RBUTTONDBLCLK:
      notify(TrayEvent{Kind::DoubleClick, MouseButton::Right, ButtonState::Down});
      break;
    case WM_MOUSEMOVE:
      // The shell sends only moves, so the first one stands for entering. The flag holds back
      // further Enter events until NIN_POPUPCLOSE clears it.
      if (!m_pointer_inside) {
        m_pointer_inside = true;
        notify(TrayEvent{Kind::Enter, MouseButton::Left, ButtonState::Up});
      }
      notify(TrayEvent{Kind::Move, MouseButton::Left, ButtonState::Up});
      break;
    case NIN_POPUPCLOSE:
      // Leave is reported only after an Enter, so the two stay paired.
      if (m_pointer_inside) {
        m_pointer_inside = false;
        notify(TrayEvent{Kind::Leave, MouseButton::Left, ButtonState::Up});
      }
      break;
    case WM_CONTEXTMENU:
    case NIN_KEYSELECT:
      // The right click (or the menu key) opens the menu.
      show_menu(anchor);
      break;
    default:
      break;
  }
  return 0;
}

void Win32Tray::show_menu(POINT at) {
  if (!m_menu || m_options.menu.empty()) return;
  // The menu closes when the user clicks elsewhere only if our window is in the foreground.
  ::SetForegroundWindow(m_hwnd);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  // Blocks in the menu's own message loop until it closes, so handle() can be entered again
  // meanwhile. TPM_RETURNCMD makes the choice the return value instead of a WM_COMMAND.
  const UINT command =
      static_cast<UINT>(::TrackPopupMenuEx(m_menu, flags, at.x, at.y, m_hwnd, nullptr));
  ::PostMessageW(m_hwnd, WM_NULL, 0, 0);
  // 0 means the menu was dismissed or could not be shown. Otherwise command 3 picks index 2.
  if (command < kFirstCommand || command - kFirstCommand >= m_options.menu.size()) return;
  const std::string id = m_options.menu[command - kFirstCommand].id;
  if (m_options.on_menu_item) m_options.on_menu_item(m_win32, id);
}

Result<void> Win32Tray::set_image_impl(const Image& image) {
  auto icon = icon_from_image(image);
  if (!icon) return fail("the tray picture cannot be made an icon: " + icon.error_text());
  // The old handle is held until this method returns, past the NIM_MODIFY that replaces it. A
  // picture that cannot be converted has already returned above, leaving the old icon in place.
  IconHandle previous = std::move(m_icon);
  m_icon.reset(*icon);
  if (!m_added) return ok();  // shown when the notification area comes
  NOTIFYICONDATAW data = icon_data(NIF_ICON);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
    return fail("the notification area refused the icon");
  return ok();
}

Result<void> Win32Tray::set_tooltip_impl(const std::string& tooltip) {
  // Stored in full before the check below, so a tooltip set while no icon is shown appears with
  // the next add().
  m_tooltip = widen(tooltip);
  if (!m_added) return ok();
  NOTIFYICONDATAW data = icon_data(NIF_TIP | NIF_SHOWTIP);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
    return fail("the notification area refused the tooltip");
  return ok();
}

Result<void> Win32Tray::set_menu_item_label_impl(const std::string& item_id,
                                                 const std::string& label) {
  // The first item with this id is relabelled; its index gives the same command id as in build().
  for (std::size_t i = 0; i < m_options.menu.size(); ++i) {
    if (m_options.menu[i].id != item_id) continue;
    m_options.menu[i].label = label;
    const std::wstring text = widen(label);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    // Only the text is replaced; the item's id and enabled state stay.
    info.fMask = MIIM_STRING;
    info.dwTypeData = const_cast<wchar_t*>(text.c_str());
    // FALSE means the number is a command id, not a position: index 1 is looked up as id 2.
    if (!::SetMenuItemInfoW(m_menu, kFirstCommand + static_cast<UINT>(i), FALSE, &info))
      return fail("cannot relabel the tray menu item " + item_id);
    return ok();
  }
  return fail("no menu item " + item_id);
}

Result<void> Win32Tray::show_balloon(const std::string& title, const std::string& body,
                                     bool silent) {
  // Unlike the picture and the tooltip, a balloon is not kept for later, so a missing icon is an
  // error here.
  if (!m_added) return fail("the notification area shows no icon of this program");
  NOTIFYICONDATAW data = icon_data(NIF_INFO);
  copy_text(data.szInfoTitle, widen(title));
  copy_text(data.szInfo, widen(body));
  // NIIF_USER makes the balloon show hBalloonIcon, the tray's own picture, instead of a stock
  // symbol.
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | (silent ? NIIF_NOSOUND : 0);
  data.hBalloonIcon = m_icon.get();
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("the notification area refused it");
  return ok();
}

}  // namespace palomire

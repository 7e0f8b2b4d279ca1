// The notification-area icon: Shell_NotifyIconW with an HICON made from the RGBA picture, the
// popup menu on a right click, and the icon added again when Explorer restarts (TaskbarCreated).
#pragma once

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

#include "base/icon_win32.hpp"
#include "shell/shell.hpp"

namespace palomire {

class Win32App;

class Win32Tray final : public TrayIcon {
 public:
  // The message the icon sends to its window (lParam: the mouse message, NOTIFYICON_VERSION_4).
  static constexpr UINT kCallbackMessage = WM_APP + 0x21;
  static constexpr UINT kIconId = 1;

  // Main thread.
  static Result<std::shared_ptr<Win32Tray>> create(Win32App& app, const TrayOptions& options);
  ~Win32Tray() override;

  // Removes the icon from the notification area (main thread; at exit).
  void remove();
  // A balloon notification from the icon.
  Result<void> show_balloon(const std::string& title, const std::string& body, bool silent);

  // -- test hooks (main thread) --
  HWND hwnd() const { return m_hwnd; }
  // The picture the notification area shows now (the handle this icon keeps).
  HICON icon() const { return m_icon.get(); }
  bool added() const { return m_added; }
  HMENU menu() const { return m_menu; }
  int times_added() const { return m_times_added; }

 private:
  Win32Tray(Win32App& app, TrayOptions options);
  Result<void> build();
  bool add();
  NOTIFYICONDATAW icon_data(UINT flags) const;
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void notify(const TrayEvent& event);
  void show_menu(POINT at);

  Result<void> set_image_impl(const Image& image) override;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  Result<void> set_menu_item_label_impl(const std::string& item_id,
                                        const std::string& label) override;
  bool shown_impl() const override { return m_added; }

  Win32App& m_win32;
  TrayOptions m_options;
  std::wstring m_tooltip;
  HWND m_hwnd = nullptr;
  HMENU m_menu = nullptr;
  IconHandle m_icon;
  UINT m_taskbar_created = 0;
  bool m_added = false;
  bool m_pointer_inside = false;
  int m_times_added = 0;
};

}  // namespace palomire

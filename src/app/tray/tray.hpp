// The tray icon: its menu, the label lookup and what clicks and menu items do.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kTrayLogTarget = "app_lib::tray";

// The label for `key` from MenuTranslations, or `default_label`.
std::string menu_label(App& app, std::string_view key, std::string_view default_label);

// Creates the menu and the tray icon and stores it in TraySlot (setup step, main thread).
Result<void> create_tray(App& app);

// Menu-item and click handlers (main thread).
void on_tray_menu_item(App& app, const std::string& item_id);
void on_tray_event(App& app, const TrayEvent& event);

// Hides the visible client window, or brings a hidden/minimised one back.
void tray_activate(App& app, bool show_only);

// Relabels the menu items from MenuTranslations (after set_menu_translations).
void relabel_tray_menu(App& app);

}  // namespace palomire

// The process-wide stores that the commands fill and the tray and window builder read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/guarded.hpp"
#include "shell/shell.hpp"

namespace palomire {

struct UnreadCounts {
  std::int32_t count = 0;
  bool muted = false;
};

// Registered in the shell's state registry by the setup step.
struct UnreadState {
  Guarded<UnreadCounts> value;
};

struct MenuTranslations {
  Guarded<std::map<std::string, std::string>> value;
};

struct LastClientUrl {
  Guarded<std::string> value;
};

struct TraySlot {
  Guarded<std::shared_ptr<TrayIcon>> value;
};

// The label of the main window, set by the setup step.
struct MainWindowLabel {
  Guarded<std::string> value;
};

// Created on first use, for the life of the App.
MenuTranslations& menu_translations(App& app);
LastClientUrl& last_client_url(App& app);
TraySlot& tray_slot(App& app);
MainWindowLabel& main_window_slot(App& app);

// Remembers the URL (without fragment) of the window labelled `label` in LastClientUrl.
void remember_window_url(App& app, std::string_view label);

}  // namespace palomire

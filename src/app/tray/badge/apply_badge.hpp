// Puts the unread count on a window's taskbar entry and on the tray picture.
#pragma once

#include <cstdint>

#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kBadgeLogTarget = "app_lib::tray::badge";

// Any thread. Count 0 removes the overlay and restores the plain tray picture; any other count
// (negative: a pill without numerals) draws both badges afresh. Reports nothing to the caller.
void apply_badge(Window& window, std::int32_t count, bool muted);

}  // namespace palomire

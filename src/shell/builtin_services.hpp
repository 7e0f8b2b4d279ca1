// The shell's own services behind the bridge: events ("plugin:event|…") and window queries
// ("plugin:window|…").
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace palomire {

std::unique_ptr<Service> make_event_service();
std::unique_ptr<Service> make_window_service();

}  // namespace palomire

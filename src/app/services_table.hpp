// Which shell services the program registers, in their fixed order.
#pragma once

#include <memory>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

// The services `run` registers, in start-up order.
std::vector<std::unique_ptr<Service>> make_startup_services(App& app);

// The setup step's service work after the main window exists: deep-link handler, update service.
Result<void> setup_late_services(App& app);

}  // namespace palomire

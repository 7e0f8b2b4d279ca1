// Which shell services the program registers, in their fixed order.
#pragma once

#include <memory>
#include <vector>

#include "base/result.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "shell/shell.hpp"

namespace palomire {

// The services `run` registers, in start-up order; the single-instance service claims the
// instance through `claim`.
std::vector<std::unique_ptr<Service>> make_startup_services(ClaimInstanceStep claim);

// The setup step's service work after the main window exists: deep-link handler, update service.
Result<void> setup_late_services(App& app);

}  // namespace palomire

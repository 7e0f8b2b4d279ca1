// The program's entry: start-up, the setup step and the event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "shell/shell.hpp"

namespace palomire {

// Creates the shell, registers the services and handlers, builds the configuration on its own
// thread and builds the shell (services, then the setup step). `claim` is how the single-instance
// service claims the instance: a process whose front end claimed it already hands that decision
// over here. An error is the text of a fatal start-up failure. Tests call this and then drive the
// returned App.
Result<std::unique_ptr<App>> start_program(std::vector<std::string> arguments,
                                           ClaimInstanceStep claim = claim_instance);

// Main thread, once: start_program, then the event loop; returns the exit status.
int run(int argc, char** argv, ClaimInstanceStep claim = claim_instance);

// The setup step (exposed for tests that build the shell themselves).
Result<void> setup_step(App& app);

}  // namespace palomire

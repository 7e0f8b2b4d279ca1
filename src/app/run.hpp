// The program's entry: start-up, the setup step and the event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

// Creates the shell, registers the services and handlers, builds the configuration on its own
// thread and builds the shell (services, then the setup step). An error is the text of a fatal
// start-up failure. Tests call this and then drive the returned App.
Result<std::unique_ptr<App>> start_program(std::vector<std::string> arguments);

// Main thread, once: start_program, then the event loop; returns the exit status.
int run(int argc, char** argv);

// The setup step (exposed for tests that build the shell themselves).
Result<void> setup_step(App& app);

}  // namespace palomire

// The second-launch callback: what the running instance does when a later launch hands over.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace palomire {

// Main thread, inside the event loop. Gives the arguments (program path first) to the deep-link
// service, then brings the first window of the registry back (unminimised, shown and focused)
// or, when no window exists, opens a client window at the client base URL; failing to open one is
// fatal. The working directory is not used.
void second_launch(App& app, const std::vector<std::string>& arguments,
                   const std::string& working_directory);

}  // namespace palomire

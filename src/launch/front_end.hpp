// The front end of the program: what a launch does before it loads anything of the desktop.
//
// Most launches while the program runs are a link clicked in a browser or a launcher click, and
// each only hands its command line over. So the decision comes first, in a part of the program
// that links nothing but the hand-over: --version and --help are answered, then the instance
// lock is tried; only a first (or independent) instance goes on to load the toolkit and the web
// engine, holding the lock and the listening socket it took here.
#pragma once

#include <optional>

#include "services/single_instance/single_instance_linux.hpp"

namespace palomire {

// The exit status when this process is done (a question answered, the launch handed over, or a
// launch that cannot be handed over); nullopt when it is to run as the program, with `claim` set
// to what it holds.
std::optional<int> run_front_end(int argc, char** argv, EarlyClaim& claim);

}  // namespace palomire

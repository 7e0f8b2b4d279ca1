// The toolkit's and the web engine's own diagnostics (GLib's log, structured or not) as records
// of the program's log, so that they reach the log file with their level instead of only the
// terminal.
#pragma once

#include <glib.h>

#include "base/log.hpp"

namespace palomire {

// GLib's level as the program's: error and critical are errors, a message is information.
LogLevel log_level_of(GLogLevelFlags level);

// Once, before the toolkit starts (GLib takes one writer per process). Records that come while
// no log sink is installed go to GLib's default writer, so that nothing is lost before the log
// service starts or after it ended. Debug records are dropped as GLib itself drops them
// (G_MESSAGES_DEBUG decides).
void route_glib_log_to_program_log();

}  // namespace palomire

// The toolkit's and the web engine's own diagnostics (GLib's log, structured or not) as records
// of the program's log, so that they reach the log file with their level instead of only the
// terminal.
#pragma once

namespace palomire {

// Once, before the toolkit starts (GLib takes one writer per process). Records that come while
// no log sink is installed go to GLib's default writer, so that nothing is lost before the log
// service starts or after it ended. Debug records are dropped as GLib itself drops them
// (G_MESSAGES_DEBUG decides). Levels: error and critical are ERROR, warning WARN, message and
// info INFO, debug DEBUG; the target is the GLib domain.
void route_glib_log_to_program_log();

}  // namespace palomire

// The session bus connection, fetched asynchronously.
#include "shell/gtk/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "shell/gtk/gtk_log.hpp"

namespace palomire {

// Fetches the session bus connection without blocking the caller. SessionBus moves from Idle
// through Connecting to Ready or Failed and stays there; with_bus queues work until one of those
// ends is reached and runs later requests at once. The address check stands apart from this: it
// looks at the environment and for a socket in the runtime folder, without connecting.
Result<void> check_session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return ok();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return ok();
  }
  return fail(
      "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does "
      "not exist (start the program inside a desktop session, or under dbus-run-session)");
}

SessionBus::~SessionBus() { g_cancellable_cancel(m_cancellable.get()); }

void SessionBus::connect() {
  if (m_state != State::Idle) return;
  m_state = State::Connecting;
  g_bus_get(
      G_BUS_TYPE_SESSION, m_cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GDBusConnection* connection = g_bus_get_finish(result, error.out());
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* bus = static_cast<SessionBus*>(self);
        if (connection) {
          bus->m_connection = GObjectPtr<GDBusConnection>::adopt(connection);
          // A lost bus must not end the program (GIO's default for the shared connection).
          g_dbus_connection_set_exit_on_close(connection, FALSE);
          bus->m_state = State::Ready;
        } else {
          log_error(kGtkLog, "cannot connect to the session bus: {}", error_message(error));
          bus->m_state = State::Failed;
        }
        auto waiting = std::move(bus->m_waiting);
        for (auto& fn : waiting) fn(bus->m_connection.get());
      },
      this);
}

void SessionBus::with_bus(std::function<void(GDBusConnection*)> fn) {
  switch (m_state) {
    case State::Ready:
    case State::Failed:
      fn(m_connection.get());
      return;
    case State::Idle:
      // The result arrives later from the main loop, so fn is in the queue before the callback
      // empties it.
      connect();
      [[fallthrough]];
    case State::Connecting:
      m_waiting.push_back(std::move(fn));
      return;
  }
}

void SessionBus::flush() {
  if (m_connection) g_dbus_connection_flush_sync(m_connection.get(), nullptr, nullptr);
}

}  // namespace palomire

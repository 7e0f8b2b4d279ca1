// The session bus connection, fetched without blocking: work asked for before the connection is
// up waits for it, and learns of a failure by getting no connection.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace palomire {

// Whether a session bus address is known without GIO launching a bus of its own (it would start
// dbus-launch on X11, which outlives the program).
Result<void> check_session_bus_address();

class SessionBus {
 public:
  SessionBus() = default;
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

  // Starts connecting (once); callbacks run in the main context current now.
  void connect();
  // Runs fn with the connection once it is there, or with nullptr if it cannot be had.
  void with_bus(std::function<void(GDBusConnection*)> fn);
  GDBusConnection* connection() const { return m_connection.get(); }
  // Sends what is queued (signals, replies) before the process ends.
  void flush();

 private:
  enum class State { Idle, Connecting, Ready, Failed };
  State m_state = State::Idle;
  GObjectPtr<GDBusConnection> m_connection;
  GObjectPtr<GCancellable> m_cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::vector<std::function<void(GDBusConnection*)>> m_waiting;
};

}  // namespace palomire

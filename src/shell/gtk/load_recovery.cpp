// Failed loads and ended web processes of a client window.
#include "shell/gtk/load_recovery.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/translated_format.hpp"
#include "shell/gtk/gtk_log.hpp"

namespace palomire {

namespace {

// Loads that did not fail to reach anything: stopped, replaced by another load or a download,
// refused by a policy. Every other failure of the main resource is one.
bool merely_not_done(const GError* error) {
  // Counting a null error as not done also keeps load_failed and what_failed from reading through
  // a null pointer.
  if (!error) return true;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return true;
  return error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
         error->domain == WEBKIT_PLUGIN_ERROR;
}

// The English text (for the log; the page shows it translated).
const char* what_failed(const GError* error, bool certificate_refused, bool network_available) {
  // The flag is tested before the error, since the failure that follows a refused certificate need
  // not be in the TLS domain.
  if (certificate_refused || error->domain == G_TLS_ERROR)
    return translatable(
        "A secure connection to the server could not be made: its certificate was not "
        "accepted.");
  // These mean the server's machine was reached.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
    return translatable("The server refused the connection. It may be down for a moment.");
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return translatable("The server did not answer in time.");
  // This stands before the resolver test because a lookup also fails without a network: offline, a
  // resolver error is reported as the missing connection, not as an address that could not be
  // found.
  if (!network_available) return translatable("This computer is not connected to a network.");
  if (error->domain == G_RESOLVER_ERROR)
    return translatable(
        "The server's address could not be found. The network may be down, or its name "
        "service may not answer.");
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE))
    return translatable("The server cannot be reached from this network.");
  return translatable("The page could not be loaded from the server.");
}

}  // namespace

// The page is held by reference and must outlive this object. The monitor is GLib's shared one,
// used without taking a reference, so the destructor only disconnects from it.
LoadRecovery::LoadRecovery(OwnPage& page, std::string window_label, Hooks hooks)
    : m_page(page),
      m_label(std::move(window_label)),
      m_hooks(std::move(hooks)),
      m_monitor(g_network_monitor_get_default()) {
  g_signal_connect(m_monitor, "network-changed", G_CALLBACK(&on_network_changed), this);
}

// The timer and the signal handler both carry a raw pointer to this object, so both must be gone
// before it is.
LoadRecovery::~LoadRecovery() {
  cancel_timer();
  g_signal_handlers_disconnect_by_data(m_monitor, this);
}

bool LoadRecovery::load_failed(const std::string& uri, const GError* error) {
  // The flag is used up by the next failure of any sort, even one that returns false below, so it
  // cannot colour a later, unrelated error.
  const bool certificate = std::exchange(m_certificate_refused, false);
  if (merely_not_done(error)) return false;
  m_mode = Mode::Unreachable;
  m_failed_url = uri;
  // A reload still due from an ended process gives way to this failure: with the flag cleared,
  // run_due loads m_failed_url instead.
  m_reload_due = false;
  const auto delay = m_backoff.next_delay();
  OwnPageContent content;
  const char* failure =
      what_failed(error, certificate, g_network_monitor_get_network_available(m_monitor));
  log_warn(kGtkLog, "window {}: {} could not be loaded ({}: {}); next try in {} s", m_label, uri,
           failure, error->message, delay.count());
  content.heading = translated("Cannot connect");
  content.message = translated(failure);
  content.detail = error->message;
  content.action = translated("Try again");
  // A proxy that does not work is mended there.
  content.settings_action = translated("Settings");
  content.next_try = delay;
  m_page.show(content);
  schedule(delay);
  return true;
}

void LoadRecovery::page_committed() {
  m_certificate_refused = false;
  // The own page can be up while the mode is None, so it is tested separately and still hidden
  // below.
  if (m_mode == Mode::None && !m_page.shown()) return;
  if (m_mode != Mode::None) log_info(kGtkLog, "window {}: the page is back", m_label);
  m_mode = Mode::None;
  // Only the load back-off starts afresh. The crash guard keeps its record, so a page that commits
  // and then crashes again still counts towards the limit.
  m_backoff.reset();
  cancel_timer();
  m_page.hide();
}

void LoadRecovery::process_ended(WebKitWebProcessTerminationReason reason) {
  // Ended on purpose (by the program): nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  // An empty result means the limit is reached: no reload is scheduled and the own page is shown
  // instead.
  const auto delay = m_crashes.ended(CrashGuard::Clock::now());
  if (delay) {
    log_warn(kGtkLog, "the web process of window {} {}; reloading in {} ms", m_label, why,
             delay->count());
    // The mode stays as it is; this flag alone makes run_due reload the view, even while the mode
    // is Unreachable.
    m_reload_due = true;
    schedule(*delay);
    return;
  }
  log_error(kGtkLog, "the web process of window {} {} {} times within {} s; not reloading it again",
            m_label, why, CrashGuard::kLimit, CrashGuard::kSpan.count());
  // No timer is left running and network changes are ignored in Mode::Ended, so the next reload
  // waits for the user, through try_now.
  cancel_timer();
  m_mode = Mode::Ended;
  OwnPageContent content;
  content.heading = translated("The page stopped working");
  content.message = translated_format(
      "The process that shows it ended {} times within a minute, so it is not reloaded by itself "
      "any more.",
      CrashGuard::kLimit);
  content.action = translated("Reload");
  m_page.show(content);
}

void LoadRecovery::try_now() {
  cancel_timer();
  // After the guard gave up, the user's request clears its record, so the page gets a full new set
  // of automatic reloads. In Mode::Unreachable nothing needs preparing, since run_due loads the
  // failed address by itself.
  if (m_mode == Mode::Ended) {
    m_crashes.reset();
    m_reload_due = true;
  }
  run_due();
}

// Replaces a pending timer, so at most one try is waiting at a time.
void LoadRecovery::schedule(std::chrono::milliseconds delay) {
  cancel_timer();
  m_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer self) -> gboolean {
        auto* recovery = static_cast<LoadRecovery*>(self);
        // Cleared before run_due, because a hook may lead back into schedule. Clearing it
        // afterwards would lose the new timer's id, and cancel_timer would try to remove the
        // source that is running now.
        recovery->m_timer = 0;
        recovery->run_due();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void LoadRecovery::cancel_timer() {
  if (m_timer) g_source_remove(m_timer);
  m_timer = 0;
}

void LoadRecovery::run_due() {
  // The flag is cleared before the hook runs, so one request gives one reload. A due reload goes
  // before a failed address; with neither, nothing happens.
  if (std::exchange(m_reload_due, false)) {
    m_hooks.reload();
  } else if (m_mode == Mode::Unreachable) {
    m_hooks.load(m_failed_url);
  }
}

void LoadRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  auto* recovery = static_cast<LoadRecovery*>(self);
  if (!available || recovery->m_mode != Mode::Unreachable) return;
  log_info(kGtkLog, "window {}: the network changed; trying again now", recovery->m_label);
  // The reset comes before the try, so if that fails too, the waits start again from the
  // beginning.
  recovery->m_backoff.reset();
  recovery->try_now();
}

}  // namespace palomire

// What a client window does when its page cannot be shown: a load that failed to reach the
// server shows the program's own page and is tried again with a back-off, at once when the
// network comes back; a web process that ended is reloaded with a back-off, and one that keeps
// ending shows the own page with a Reload button. Main thread only.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "shell/gtk/own_page.hpp"
#include "shell/load_backoff.hpp"

namespace palomire {

class LoadRecovery {
 public:
  struct Hooks {
    std::function<void(const std::string& url)> load;  // loads url in the client's view
    std::function<void()> reload;                      // reloads the client's view
  };
  LoadRecovery(OwnPage& page, std::string window_label, Hooks hooks);
  ~LoadRecovery();
  LoadRecovery(const LoadRecovery&) = delete;
  LoadRecovery& operator=(const LoadRecovery&) = delete;

  // The client's page (an address the navigation rule admits) failed to load. True when it was
  // a failure to reach it (then the own page shows and a try is due); false for loads that
  // merely did not happen (cancelled, replaced by a download).
  bool load_failed(const std::string& uri, const GError* error);
  // The next failure is the certificate's (the engine then reports it without saying so).
  void certificate_refused() { m_certificate_refused = true; }
  // A page of the client committed in the client's view: it is shown again.
  void page_committed();
  // The client view's web process ended.
  void process_ended(WebKitWebProcessTerminationReason reason);
  // The user asked for it (the own page's button, a reload shortcut over the own page).
  void try_now();
  bool own_page_shown() const { return m_page.shown(); }

 private:
  enum class Mode { None, Unreachable, Ended };
  void schedule(std::chrono::milliseconds delay);
  void cancel_timer();
  void run_due();
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  OwnPage& m_page;
  std::string m_label;
  Hooks m_hooks;
  RetryBackoff m_backoff;
  CrashGuard m_crashes;
  Mode m_mode = Mode::None;
  std::string m_failed_url;
  bool m_certificate_refused = false;
  bool m_reload_due = false;  // the timer reloads (after a process end) instead of a new load
  guint m_timer = 0;
  GNetworkMonitor* m_monitor = nullptr;
};

}  // namespace palomire

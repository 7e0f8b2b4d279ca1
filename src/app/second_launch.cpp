// The second-launch callback given to the single-instance service.
#include "app/second_launch.hpp"

#include "app/client_window.hpp"
#include "base/fatal.hpp"
#include "config/config.hpp"
#include "services/deep_link/deep_link_service.hpp"

namespace palomire {

void second_launch(App& app, const std::vector<std::string>& arguments,
                   const std::string& /*working_directory*/) {
  // A link among the arguments reaches the web client first (through the deep-link handler).
  if (auto* deep_links = app.service<DeepLinkService>()) {
    deep_links->accept_launch_arguments(app, arguments);
  }
  // The user asked for the program: the window comes back as from the tray, restored and shown
  // as well as focused. Where the desktop has no tray, this is the one way back to a window that
  // was minimised on close (or hidden while a tray was still there). Failures are not logged.
  if (auto windows = app.windows(); !windows.empty()) {
    const std::shared_ptr<Window>& first = windows.front();
    (void)first->unminimize();
    (void)first->show();
    (void)first->set_focus();
    return;
  }
  if (auto created = create_client_window(app, app.config().client_base_url.href()); !created) {
    fatal(created.error_text());
  }
}

}  // namespace palomire

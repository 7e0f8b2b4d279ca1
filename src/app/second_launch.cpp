// The second-launch callback given to the single-instance service.
#include "app/second_launch.hpp"

#include "app/client_window.hpp"
#include "base/fatal.hpp"
#include "services/deep_link/deep_link_service.hpp"

namespace palomire {

void second_launch(App& app, const std::vector<std::string>& arguments,
                   const std::string& working_directory) {
  (void)working_directory;
  // A link among the arguments reaches the web client first (through the deep-link handler).
  if (auto* deep_links = app.service<DeepLinkService>()) {
    deep_links->accept_launch_arguments(app, arguments);
  }
  // Focus only: a window hidden in the tray stays hidden.
  if (auto windows = app.windows(); !windows.empty()) {
    (void)windows.front()->set_focus();
    return;
  }
  if (auto created = create_client_window(app, client_base_url()); !created) {
    fatal(created.error_text());
  }
}

}  // namespace palomire

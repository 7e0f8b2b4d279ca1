// The one place that says which services run and in which order.
#include "app/services_table.hpp"

#include "app/deeplink/deeplink.hpp"
#include "app/second_launch.hpp"
#include "services/deep_link/deep_link_service.hpp"
#include "services/file_access/file_access_service.hpp"
#include "services/log/log_service.hpp"
#include "services/notification/notification_service.hpp"
#include "services/opener/opener_service.hpp"
#include "services/os_info/os_info_service.hpp"
#include "services/process/process_service.hpp"
#include "services/single_instance/single_instance.hpp"
#include "services/updater/updater_service.hpp"
#include "services/window_state/window_state_service.hpp"

namespace palomire {

std::vector<std::unique_ptr<Service>> make_startup_services(ClaimInstanceStep claim) {
  std::vector<std::unique_ptr<Service>> services;
  services.push_back(std::make_unique<SingleInstanceService>(&second_launch, std::move(claim)));
  services.push_back(std::make_unique<OsInfoService>());
  services.push_back(std::make_unique<FileAccessService>());
  services.push_back(std::make_unique<OpenerService>());
  services.push_back(std::make_unique<NotificationService>());
  services.push_back(std::make_unique<LogService>());
  services.push_back(std::make_unique<WindowStateService>());
  services.push_back(std::make_unique<DeepLinkService>());
  services.push_back(std::make_unique<ProcessService>());
  return services;
}

Result<void> setup_late_services(App& app) {
  attach_deep_link_handler(app);
  // The update service takes all its settings from the configuration record.
  return app.add_service(std::make_unique<UpdaterService>());
}

}  // namespace palomire

// The single-instance service over the transport of the OS it is built for.
#include "services/single_instance/single_instance.hpp"

#include "config/config.hpp"

namespace palomire {

SingleInstanceService::SingleInstanceService(SecondLaunchCallback callback, ClaimInstanceStep claim)
    : m_callback(std::move(callback)), m_claim(std::move(claim)) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(App& app) {
  InstanceRequest request;
  request.names = instance_names(app.config().identifier);
  request.launch = {current_directory_text(), app.arguments()};
  request.activation_token = activation_token_from_environment();
  request.post_to_main = [&app](std::function<void()> task) { app.post_to_main(std::move(task)); };
  request.on_launch = [this, &app](const LaunchMessage& message) {
    if (m_callback) m_callback(app, message.arguments, message.working_directory);
    // A token is for the launch it came with; one that no activation used must not carry over
    // to a later, unrelated one.
    (void)app.take_activation_token();
  };
  request.on_activation_token = [&app](const std::string& token) {
    app.set_activation_token(token);
  };
  auto claim = m_claim(std::move(request));
  if (!claim) return fail(claim.error_text());
  m_role = claim->role;
  // Nothing of this process may outlive the hand-over: no window, no tray icon, no log file.
  if (m_role == InstanceRole::Forwarded) app.exit_now(0);
  m_host = std::move(claim->host);
  return ok();
}

void SingleInstanceService::exit(App&) {
  if (m_host) m_host->stop();
}

}  // namespace palomire

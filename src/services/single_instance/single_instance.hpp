// The single-instance service: one running instance per user. A later launch hands its working
// directory and arguments to the running instance and ends with status 0 during start-up, before
// any other service starts; the running instance gives each such launch to the second-launch
// callback on its main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/single_instance/instance_transport.hpp"
#include "shell/shell.hpp"

namespace palomire {

// Main thread, inside the event loop, once per launch message received: the sender's arguments
// (program path first) and working directory. The sender waits until it returns.
using SecondLaunchCallback = std::function<void(App& app, const std::vector<std::string>& arguments,
                                                const std::string& working_directory)>;

class SingleInstanceService final : public Service {
 public:
  // `claim` is how start() claims the instance: claim_instance unless start-up hands over a
  // decision taken before it.
  explicit SingleInstanceService(SecondLaunchCallback callback,
                                 ClaimInstanceStep claim = claim_instance);
  ~SingleInstanceService() override;

  std::string_view name() const override { return "single-instance"; }
  // Takes the instance lock, or forwards this launch and ends the process with status 0.
  Result<void> start(App& app) override;
  void exit(App& app) override;

  // What start() found; Independent before it ran.
  InstanceRole role() const { return m_role; }

 private:
  SecondLaunchCallback m_callback;
  ClaimInstanceStep m_claim;
  InstanceRole m_role = InstanceRole::Independent;
  std::unique_ptr<InstanceHost> m_host;
};

}  // namespace palomire

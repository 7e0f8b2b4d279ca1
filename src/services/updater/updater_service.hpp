// The update service ("updater"): the page's four commands "check", "download", "install" and
// "download_and_install", each run as a task on the worker pool (the transfers on its transfer
// lane).
#pragma once

#include <cstdint>
#include <memory>

#ifndef PALOMIRE_SELF_UPDATE
#define PALOMIRE_SELF_UPDATE 1
#endif

#include "services/updater/installer.hpp"
#include "services/updater/settings.hpp"
#include "shell/shell.hpp"

namespace palomire {

struct UpdaterServiceOptions {
  // Downloads larger than this are refused.
  std::uint64_t max_download_bytes = updater::kDefaultMaxDownloadBytes;
  // The bounds of the check and download transfers; tests shorten them.
  updater::TransferLimits transfer_limits;
  // Starts installers; null: this OS's launcher. Tests pass a recording one.
  std::shared_ptr<updater::InstallerLauncher> launcher;
  // Off in builds whose installation the system's package manager keeps up to date: every
  // command then answers with updater::kUpdatesByPackageManager.
  bool self_update = PALOMIRE_SELF_UPDATE != 0;
};

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterServiceOptions options = {});
  ~UpdaterService() override;

  std::string_view name() const override { return "updater"; }
  // Reads the "updater" settings of the configuration record; refuses endpoints that are not
  // https, which stops the start.
  Result<void> start(App& app) override;
  // Running checks and downloads stop (their calls fail), so that the program ends at once.
  void exit(App& app) override;
  CommandTable commands() override;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace palomire

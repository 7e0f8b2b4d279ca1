// The entry of the desktop program as a shared library, called by the front end
// (src/main_desktop.cpp) with the instance claim it took.
#include "app/run.hpp"
#include "launch/desktop_entry.hpp"
#include "services/single_instance/single_instance_linux.hpp"
#include "services/updater/http_client_library.hpp"

extern "C" __attribute__((visibility("default"))) int palomire_desktop_main(
    int argc, char** argv, const PalomireLaunchClaim* claim) {
  // libcurl and its TLS libraries come with the updater's first transfer, from this library's
  // folder.
  palomire::updater::use_http_client_library(PALOMIRE_HTTP_LIBRARY);
  palomire::EarlyClaim early;
  early.role = static_cast<palomire::InstanceRole>(claim->role);
  early.held = {claim->lock_fd, claim->listener_fd, claim->socket_path ? claim->socket_path : ""};
  return palomire::run(argc, argv, palomire::take_over_early_claim(std::move(early)));
}

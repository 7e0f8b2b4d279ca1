// Reading the update service's settings from the configuration record.
#include "services/updater/settings.hpp"

#include <fmt/format.h>

#include "services/updater/platform.hpp"
#include "services/updater/url_text.hpp"

namespace palomire::updater {

Result<UpdaterSettings> read_updater_settings(const Json& updater, std::string_view version,
                                              std::string_view ca_file) {
  UpdaterSettings settings;
  if (!updater.is_object()) return fail("the updater settings are not an object");

  const auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array())
    return fail("the updater settings hold no list of endpoints");
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an update endpoint is not a text");
    const std::string& text = endpoint.get_ref<const std::string&>();
    // The templates are checked as they stand: their placeholders sit in the path and query only.
    auto url = parse_url_text(text);
    if (!url) return fail(fmt::format("invalid update endpoint {}: {}", text, url.error_text()));
    if (url->scheme != "https")
      return fail(fmt::format("the update endpoint {} does not use the `https` protocol", text));
    settings.endpoints.push_back(text);
  }

  const auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string())
    return fail("the updater settings hold no public key");
  settings.pubkey = pubkey->get<std::string>();

  if (auto windows = updater.find("windows"); windows != updater.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end()) {
      const std::string text = mode->is_string() ? mode->get<std::string>() : "";
      if (text == "passive") {
        settings.install_mode = InstallMode::Passive;
      } else if (text == "quiet") {
        settings.install_mode = InstallMode::Quiet;
      } else if (text == "basicUi") {
        settings.install_mode = InstallMode::BasicUi;
      } else {
        return fail(fmt::format("unknown Windows install mode {}", mode->dump()));
      }
    }
  }

  auto current = parse_semver(version);
  if (!current) return fail(fmt::format("invalid program version: {}", current.error_text()));
  settings.current_version_text = std::string(version);
  settings.current_version = std::move(*current);
  settings.target = std::string(build_target());
  settings.arch = std::string(build_arch());
  settings.bundle_type = std::string(build_bundle_type());
  settings.ca_file = std::string(ca_file);
  settings.user_agent = fmt::format("palomire-updater/{}", version);
  return settings;
}

}  // namespace palomire::updater

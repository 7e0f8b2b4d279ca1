// The update service's settings, completed from the configuration record and the build.
#include "services/updater/settings.hpp"

#include <fmt/format.h>

#include "services/updater/platform.hpp"
#include "services/updater/url_text.hpp"

namespace palomire::updater {

Result<UpdaterSettings> make_updater_settings(const UpdaterConfig& config, std::string_view version,
                                              std::string_view ca_file) {
  for (const std::string& text : config.endpoints) {
    // The templates are checked as they stand: their placeholders sit in the path and query only.
    auto url = parse_url_text(text);
    if (!url) return fail(fmt::format("invalid update endpoint {}: {}", text, url.error_text()));
    if (url->scheme != "https")
      return fail(fmt::format("the update endpoint {} does not use the `https` protocol", text));
  }

  UpdaterSettings settings;
  settings.config = config;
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

HttpRequest base_request(const UpdaterSettings& settings, std::string url) {
  HttpRequest http;
  http.url = std::move(url);
  http.low_speed = settings.limits.low_speed;
  http.ending = settings.ending;
  http.user_agent = settings.user_agent;
  http.ca_file = settings.ca_file;
  return http;
}

}  // namespace palomire::updater

// The deep-link service: acceptance of launch arguments and the new-link notification.
#include "services/deep_link/deep_link_service.hpp"

#include <algorithm>

#include "base/url.hpp"
#include "config/config.hpp"

namespace palomire {

std::optional<std::vector<std::string>> DeepLinkService::schemes_from_settings(
    const Json& settings) {
  if (!settings.is_object() || !settings.contains("deep-link")) return std::nullopt;
  std::vector<std::string> schemes;
  const Json& deep_link = settings["deep-link"];
  if (deep_link.is_object() && deep_link.contains("desktop") && deep_link["desktop"].is_object() &&
      deep_link["desktop"].contains("schemes") && deep_link["desktop"]["schemes"].is_array()) {
    for (const auto& scheme : deep_link["desktop"]["schemes"]) {
      if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

Result<void> DeepLinkService::start(App& app) {
  if (auto schemes = schemes_from_settings(app.config().service_settings)) {
    m_configured = true;
    m_schemes = std::move(*schemes);
  }
  accept_launch_arguments(app, app.arguments());
  return ok();
}

void DeepLinkService::accept_launch_arguments(App& app, const std::vector<std::string>& arguments) {
  if (!m_configured) return;
  // The program path, then exactly one argument.
  if (arguments.size() != 2) return;
  // An absolute URL.
  auto url = Url::parse(arguments[1]);
  if (!url) return;
  // Of a configured scheme; the parser has lowered the scheme's case.
  if (std::find(m_schemes.begin(), m_schemes.end(), url->scheme()) == m_schemes.end()) return;
  // The current link, replaced under its lock (an unusable store is skipped).
  std::vector<std::string> link{url->href()};
  m_current_link.set(link);
  // Listeners run inside this call; a failure to publish changes nothing here.
  (void)app.emit(kNewDeepLinkEvent, Json(link));
}

std::vector<std::string> DeepLinkService::current_link() {
  return m_current_link.get().value_or(std::vector<std::string>{});
}

}  // namespace palomire

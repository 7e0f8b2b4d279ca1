// The deep-link service: acceptance of launch arguments and the new-link notification.
#include "services/deep_link/deep_link_service.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/url.hpp"
#include "config/config.hpp"

namespace palomire {

Result<void> DeepLinkService::start(App& app) {
  m_schemes = app.config().deep_link.schemes;
  accept_launch_arguments(app, app.arguments());
  return ok();
}

void DeepLinkService::accept_launch_arguments(App& app, const std::vector<std::string>& arguments) {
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

// The deep-link service: decides whether a launch's arguments carry one link of a configured
// scheme, keeps it as the current link and announces it with "deep-link://new-url".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "shell/shell.hpp"

namespace palomire {

// Published to native listeners (synchronously, on the accepting thread) and to every page; the
// payload is a JSON array holding the one accepted URL in standard serialisation.
inline constexpr std::string_view kNewDeepLinkEvent = "deep-link://new-url";

class DeepLinkService final : public Service {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Takes the schemes of the record's deep-link settings and accepts the program's own arguments.
  // Nobody listens yet, so such a link only becomes the current link.
  Result<void> start(App& app) override;

  // Any thread: the arguments of a launch, program path first. Acts only on exactly one argument
  // after the path that parses as an absolute URL of a configured scheme (compared after parsing,
  // so "PALOMIRE:" counts); anything else is ignored without a record.
  void accept_launch_arguments(App& app, const std::vector<std::string>& arguments);

  // The last accepted link as a list of one URL, or an empty list (also when the store is
  // unusable).
  std::vector<std::string> current_link();

 private:
  // Empty when no deep-link settings are configured: then no launch carries a link.
  std::vector<std::string> m_schemes;
  Guarded<std::vector<std::string>> m_current_link;
};

}  // namespace palomire

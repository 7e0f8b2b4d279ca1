// The open-externally service ("shell"): opens links and paths with the desktop's default
// handler after its built-in validation pattern, and adds the page script that sends link clicks
// with target "_blank" to it.
#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace palomire {

// Whether `target` may be opened: whether the validation pattern
//   ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
// (ECMAScript syntax, \w being [A-Za-z0-9_] and "." any byte but a line feed or a carriage
// return) matches from the target's first character. It reads at most the first ten bytes,
// whatever the length of the target.
bool open_target_allowed(std::string_view target);

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "shell"; }
  // "open": {"path": target, "with": absent or null}.
  CommandTable commands() override;
  std::vector<std::string> page_scripts(const App& app) const override;
  // Opens `target` with the desktop's default handler when the pattern allows it (the one check
  // for every way a page asks to open something elsewhere).
  Result<void> open(App& app, const std::string& target) const;
};

}  // namespace palomire

// The open-externally service ("shell"): opens links and paths with the desktop's default
// handler after the configured validation pattern, and adds the page script that sends link
// clicks with target "_blank" to it.
#pragma once

#include <regex>
#include <string_view>

#include "shell/shell.hpp"

namespace palomire {

// Whether `target` may be opened: the pattern must match from the target's first character.
bool open_target_allowed(const std::regex& pattern, std::string_view target);

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "shell"; }
  // Compiles the pattern of the configuration record; a pattern that does not compile stops
  // start-up (the record is built in, so that is a build fault).
  Result<void> start(App& app) override;
  // "open": {"path": target, "with": absent or null}.
  std::map<std::string, CommandHandler> commands() override;
  std::vector<std::string> page_scripts(const App& app) const override;
  // Opens `target` with the desktop's default handler when the pattern allows it (the one check
  // for every way a page asks to open something elsewhere).
  Result<void> open(App& app, const std::string& target) const;

 private:
  std::regex m_pattern;
  bool m_started = false;
};

}  // namespace palomire

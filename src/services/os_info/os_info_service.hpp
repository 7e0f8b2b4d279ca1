// The OS-information service ("os"): the system facts, read once at start-up, offered to page
// script as the frozen global window.__PALOMIRE_OS_INFO__ and through its commands (which the
// access table does not grant to pages).
#pragma once

#include "services/os_info/os_facts.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kOsInfoGlobal = "__PALOMIRE_OS_INFO__";

class OsInfoService final : public Service {
 public:
  // Facts given here replace the system's (tests).
  explicit OsInfoService(std::optional<OsFacts> facts = std::nullopt);

  std::string_view name() const override { return "os"; }
  Result<void> start(App& app) override;
  CommandTable commands() override;
  std::vector<std::string> page_scripts(const App& app) const override;

  const OsFacts& facts() const { return m_facts; }
  // The facts as the page sees them: {"eol", "type", "platform", "family", "version", "arch",
  // "exeExtension"}.
  Json facts_json() const;
  // The script defining the global.
  std::string page_global_script() const;

 private:
  bool m_fixed;
  OsFacts m_facts;
};

}  // namespace palomire

// The OS-information service.
#include "services/os_info/os_info_service.hpp"

#include <fmt/format.h>

#include <utility>

namespace palomire {

// m_fixed has to be kept apart from the facts, because value_or makes an absent argument look the
// same as a given but empty OsFacts.
OsInfoService::OsInfoService(std::optional<OsFacts> facts)
    : m_fixed(facts.has_value()), m_facts(std::move(facts).value_or(OsFacts{})) {}

// Facts that were not given stay empty strings until this has run, so the page script must be
// built after it.
Result<void> OsInfoService::start(App&) {
  if (!m_fixed) m_facts = query_os_facts();
  return ok();
}

// The keys are what page script reads, and two differ from the field names: os_type becomes "type"
// and exe_extension becomes "exeExtension".
Json OsInfoService::facts_json() const {
  Json facts = Json::object();
  facts["eol"] = m_facts.eol;
  facts["type"] = m_facts.os_type;
  facts["platform"] = m_facts.platform;
  facts["family"] = m_facts.family;
  facts["version"] = m_facts.version;
  facts["arch"] = m_facts.arch;
  facts["exeExtension"] = m_facts.exe_extension;
  return facts;
}

CommandTable OsInfoService::commands() {
  auto answer = [this](std::string OsFacts::*field) -> Command {
    return {[this, field](Invocation& inv) { inv.responder.resolve(m_facts.*field); },
            RunsOn::MainThread};
  };
  return {
      {"arch", answer(&OsFacts::arch)},
      {"eol", answer(&OsFacts::eol)},
      {"exe_extension", answer(&OsFacts::exe_extension)},
      {"family", answer(&OsFacts::family)},
      {"os_type", answer(&OsFacts::os_type)},
      {"platform", answer(&OsFacts::platform)},
      {"version", answer(&OsFacts::version)},
  };
}

std::vector<std::string> OsInfoService::page_scripts(const App&) const {
  return {page_global_script()};
}

std::string OsInfoService::page_global_script() const {
  // JSON text is a JavaScript expression; the values need no further escaping.
  std::string facts = dump_json(facts_json(), -1, JsonEscaping::Ascii);
  // Doubled braces are fmt's escape for a literal brace. Freezing one level is enough, since each
  // value is a string.
  return fmt::format(
      "Object.defineProperty(window, '{}', {{ value: Object.freeze({}), enumerable: false }});",
      kOsInfoGlobal, facts);
}

}  // namespace palomire

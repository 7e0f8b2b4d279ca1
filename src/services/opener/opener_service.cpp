// The open-externally service.
#include "services/opener/opener_service.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "services/command_args.hpp"

namespace palomire {

namespace {

// Installed after the bridge, so window.palomire is there and cannot have been replaced.
constexpr std::string_view kLinkClickScript = R"JS((() => {
  'use strict';
  const invoke = window.palomire && window.palomire.invoke;
  if (!invoke) return;
  const prefixes = ['http://', 'https://', 'mailto:', 'tel:'];
  function watch() {
    const body = document.body;
    if (!body) return;
    body.addEventListener('click', (event) => {
      let link = event.target;
      while (link && !(link.tagName === 'A' || link.tagName === 'a')) link = link.parentElement;
      if (!link) return;
      const href = link.href;
      if (typeof href !== 'string' || href === '') return;
      if (!prefixes.some((prefix) => href.startsWith(prefix))) return;
      // A download of another origin cannot be saved from here (the window shows the client's
      // origin only): it goes where a link opening a new window goes.
      const foreignDownload =
          link.hasAttribute('download') && new URL(href).origin !== location.origin;
      if (link.target !== '_blank' && !foreignDownload) return;
      event.preventDefault();
      invoke('plugin:shell|open', { path: href }).catch((e) => console.error(e));
    });
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', watch);
  } else {
    watch();
  }
})();
)JS";

}  // namespace

bool open_target_allowed(const std::regex& pattern, std::string_view target) {
  return std::regex_search(target.begin(), target.end(), pattern,
                           std::regex_constants::match_continuous);
}

Result<void> OpenerService::start(App& app) {
  try {
    m_pattern = std::regex(app.config().open_external_pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return fail(fmt::format("invalid open-externally pattern: {}", e.what()));
  }
  m_started = true;
  return ok();
}

std::map<std::string, CommandHandler> OpenerService::commands() {
  return {
      {"open",
       [this](Invocation& inv) {
         auto path = required_string_arg(inv, "path");
         if (!path) return inv.responder.reject(path.error_text());
         auto with = optional_string_arg(inv, "with");
         if (!with) return inv.responder.reject(with.error_text());
         // Only the desktop's default handler is used: naming a program would let page script
         // start any program on the machine.
         if (*with)
           return inv.responder.reject(
               "opening with a chosen program is not supported; only the default handler is used");
         auto opened = open(*inv.app, *path);
         if (!opened) return inv.responder.reject(opened.error_text());
         inv.responder.resolve(nullptr);
       }},
  };
}

Result<void> OpenerService::open(App& app, const std::string& target) const {
  if (!m_started || !open_target_allowed(m_pattern, target))
    return fail(fmt::format("refused to open {}: it does not match the allowed pattern", target));
  return app.open_with_default_handler(target);
}

std::vector<std::string> OpenerService::page_scripts(const App&) const {
  return {std::string(kLinkClickScript)};
}

}  // namespace palomire

// The open-externally service.
#include "services/opener/opener_service.hpp"

#include <fmt/format.h>

#include "shell/command_args.hpp"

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

bool open_target_allowed(std::string_view target) {
  // A backtracking regular-expression engine recurses once per character of the target and runs
  // out of stack on a long link. Written out, the pattern only asks for one of the prefixes, one
  // word character and then one more character: "\w+" can always give back all but its first
  // character to ".+", and every word character is one that "." takes.
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix) || target.size() < prefix.size() + 2) continue;
    const char next = target[prefix.size() + 1];
    if (is_word(target[prefix.size()]) && next != '\n' && next != '\r') return true;
  }
  return false;
}

CommandTable OpenerService::commands() {
  return {
      {"open",
       {[this](Invocation& inv) {
          const CommandArgs args(inv);
          auto path = args.string("path");
          auto with = args.optional_string("with");
          if (inv.responder.rejects_error(path, with)) return;
          // Only the desktop's default handler is used: naming a program would let page script
          // start any program on the machine.
          if (*with)
            return inv.responder.reject(
                "opening with a chosen program is not supported; only the default handler is used");
          inv.responder.answer(open(*inv.app, *path));
        },
        RunsOn::MainThread}},
  };
}

Result<void> OpenerService::open(App& app, const std::string& target) const {
  if (!open_target_allowed(target))
    return fail(fmt::format("refused to open {}: it does not match the allowed pattern", target));
  return app.open_with_default_handler(target);
}

std::vector<std::string> OpenerService::page_scripts(const App&) const {
  return {std::string(kLinkClickScript)};
}

}  // namespace palomire

// The bridge's transport on WebKitGTK, as lines of the page script (Bridge::page_script): each
// request goes to the script message handler "palomire", whose promise yields the answer (so the
// requests carry no number).
// A header of its own, without GTK, so that the headless back-end and the page-script tests
// give their pages the same lines.
#pragma once

#include <string_view>

namespace palomire {

inline constexpr std::string_view kScriptMessageTransport = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.palomire;
  if (handlers) {
    const post = handlers.postMessage.bind(handlers);
    // The handler's promise is the answer: the request needs no number to be matched.
    numbered = false;
    send = (id, text) => post(text);
  }
)JS";

}  // namespace palomire

// The bridge's transport on WebView2, as lines of the page script (Bridge::page_script): each
// request is a web message (window.chrome.webview.postMessage); its answer, the program's events
// and channel messages come back as web messages, the answer with the request's number. Without
// Windows headers, so that the page-script tests run these lines too.
#pragma once

#include <string_view>

namespace palomire {

inline constexpr std::string_view kWebMessageTransport = R"JS(
  const webview = window.chrome && window.chrome.webview;
  if (webview) {
    const postWeb = webview.postMessage.bind(webview);
    send = (id, text) => {
      const answer = awaitReply(id);
      postWeb(text);
      return answer;
    };
    webview.addEventListener('message', (e) => receive(e.data));
  }
)JS";

}  // namespace palomire

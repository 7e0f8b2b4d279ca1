// The program's deep-link handler: turns each new-link notification of the deep-link service into
// the `deeplink` event for the web client and brings the target window forward.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/url.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kDeepLinkLogTarget = "app_lib::deeplink";
// Sent to every page that listens for it; the payload is the array of received URLs.
inline constexpr std::string_view kDeepLinkEvent = "deeplink";

// Main thread, once, by the setup step after the main window exists: subscribes the handler to
// the deep-link service's notifications. A link that the service accepted from the program's own
// arguments (a first launch through a link) arrived before anybody listened; it is delivered once,
// as soon as a page first listens for `deeplink`.
void attach_deep_link_handler(App& app);

// One notification (any thread; window operations hop to the main thread themselves). A payload
// that is not an array of absolute URL strings is ignored without a record.
void handle_deep_link(App& app, const Json& payload);

// The window that receives links and is brought forward: the main window while it exists,
// otherwise the first window of the registry; null when there is none.
std::shared_ptr<Window> deep_link_target_window(App& app);

// The form in which a URL appears in the "Deep link received" record.
std::string describe_url(const Url& url);

}  // namespace palomire

// Decisions on pages' requests for new windows and on the user's navigations away.
#include "shell/new_window_policy.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "shell/bridge.hpp"

namespace palomire {

// Turns a page's request for a window, or a navigation already refused, into a decision with a
// reason for the log; nothing is opened here. Both entry methods check the user's part first, then
// the activation through unused(), and only then settle what may open. Whatever goes ahead returns
// through open(), which records the activation in m_used_activation, so the two paths share one
// opening per activation.
NewWindowPolicy::NewWindowPolicy(Url client_base_url)
    : m_client_base_url(std::move(client_base_url)) {}

bool NewWindowPolicy::unused(std::uint64_t activation) const {
  // Numbers grow, so the last used one is enough: once 5 has opened something, 5 and older are
  // refused and 6 passes. 0 never passes.
  return activation != 0 && activation > m_used_activation;
}

NewWindowDecision NewWindowPolicy::open(NewWindowAction action, std::uint64_t activation,
                                        std::string reason) {
  m_used_activation = activation;
  return NewWindowDecision{action, std::move(reason)};
}

// Addresses in the reasons are abbreviated: a page chooses them.
NewWindowDecision NewWindowPolicy::new_window(const NewWindowRequest& request) {
  const std::string target = abbreviated(request.target_url);
  if (!request.user_gesture)
    return {NewWindowAction::Nothing, fmt::format("no window for {}: no user gesture", target)};
  if (!unused(request.activation))
    return {NewWindowAction::Nothing,
            fmt::format("no window for {}: the user's action opened one already", target)};
  // An address outside the client goes to the browser whichever frame asked; the requester and the
  // cap matter only for client windows. The refusals below do not go through open(), so they leave
  // the activation usable.
  if (origin_kind(request.target_url, m_client_base_url) != OriginKind::Local)
    return open(NewWindowAction::Browser, request.activation,
                fmt::format("{} goes to the browser", target));
  if (!request.requester)
    return {NewWindowAction::Nothing,
            fmt::format("no client window for {}: the engine does not say which frame asked "
                        "(only the client's own documents open client windows)",
                        target),
            true};
  if (origin_kind(*request.requester, m_client_base_url) != OriginKind::Local)
    return {NewWindowAction::Nothing,
            fmt::format("no client window for {}: asked by a frame of another origin ({})", target,
                        abbreviated(*request.requester)),
            true};
  // Counts windows already open: at 7 the eighth still opens, at 8 the request is refused.
  if (request.page_opened_windows >= kMaxPageOpenedWindows)
    return {NewWindowAction::Nothing,
            fmt::format("no client window for {}: {} windows opened by the page are open already",
                        target, request.page_opened_windows),
            true};
  return open(NewWindowAction::ClientWindow, request.activation,
              fmt::format("a client window for {}", target));
}

NewWindowDecision NewWindowPolicy::refused_navigation(const RefusedNavigation& navigation) {
  const std::string target = abbreviated(navigation.target_url);
  if (!navigation.user_initiated)
    return {NewWindowAction::Nothing,
            fmt::format("navigation to {} refused (not started by the user)", target)};
  if (!unused(navigation.activation))
    return {NewWindowAction::Nothing,
            fmt::format("navigation to {} refused: the user's action opened something already",
                        target)};
  // Uses up the activation too, so a window.open from the same click gets nothing.
  return open(NewWindowAction::Browser, navigation.activation,
              fmt::format("navigation to {} refused: it goes to the browser", target));
}

}  // namespace palomire

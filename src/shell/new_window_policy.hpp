// What a page may open beyond its own window: a client window or one address handed to the
// desktop's browser, at most one per activation of the user (a click, a key, a touch) and never a
// client window on a frame of another origin's request. Back-end neutral: each back-end names
// what its engine tells about a request and does what the decision says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace palomire {

// Client windows that pages' requests may have open at once; past it, a request opens nothing
// until one of them is closed.
inline constexpr std::size_t kMaxPageOpenedWindows = 8;

enum class NewWindowAction {
  Nothing,       // the request is refused (the reason says why)
  ClientWindow,  // a new client window at the address
  Browser,       // the address goes to the desktop's default handler (which checks it again)
};

struct NewWindowDecision {
  NewWindowAction action = NewWindowAction::Nothing;
  std::string reason;  // one line for the log
  // A refusal the user may wonder about (a frame of another origin, the cap): worth a line at
  // INFO. The rest (the addresses a user opens, a click used up) stays at DEBUG.
  bool notable = false;
};

// A request for a new window: window.open, a link with a target of its own, a middle click.
struct NewWindowRequest {
  std::string_view target_url;  // absolute
  // The origin (or address) of the document that asked, where the engine names it; nullopt where
  // it does not (a back-end that cannot tell says so here, and no client window opens).
  std::optional<std::string_view> requester;
  bool user_gesture = false;  // the engine's flag: the request runs in a user's activation
  // The user's latest activation in the window when the request came: a number that grows with
  // each click, key or touch of the user there (0: none yet).
  std::uint64_t activation = 0;
  std::size_t page_opened_windows = 0;  // client windows opened on pages' requests, still open
};

// A top-frame navigation that the navigation rule refused (the address is not the client's).
struct RefusedNavigation {
  std::string_view target_url;
  // The user started it (a click on a link, the context menu's "Open Link"), not a script or a
  // redirect.
  bool user_initiated = false;
  std::uint64_t activation = 0;  // as for NewWindowRequest
};

// One per client window: it remembers which activation has opened something already.
class NewWindowPolicy {
 public:
  explicit NewWindowPolicy(Url client_base_url);

  NewWindowDecision new_window(const NewWindowRequest& request);
  // A refused navigation goes to the browser when the user started it (and the activation has
  // opened nothing yet); otherwise it is only refused.
  NewWindowDecision refused_navigation(const RefusedNavigation& navigation);

 private:
  // Whether `activation` may still open something; the first that does uses it up.
  bool unused(std::uint64_t activation) const;
  NewWindowDecision open(NewWindowAction action, std::uint64_t activation, std::string reason);

  Url m_client_base_url;
  std::uint64_t m_used_activation = 0;
};

}  // namespace palomire

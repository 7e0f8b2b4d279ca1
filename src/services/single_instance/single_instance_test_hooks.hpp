// Test-only hooks of the single-instance service (only tests include this header).
#pragma once

#include <optional>

namespace palomire {

// Linux: the user id whose peers the running instance accepts (nullopt: its own). Lets a test show
// that a peer of another user is refused without a second account.
void set_accepted_peer_uid_for_test(std::optional<unsigned> uid);

}  // namespace palomire

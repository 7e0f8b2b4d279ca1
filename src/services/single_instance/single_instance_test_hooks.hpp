// Test-only hooks of the single-instance service (only tests include this header).
#pragma once

#include <chrono>
#include <optional>

namespace palomire {

// Linux: the user id whose peers the running instance accepts (nullopt: its own). Lets a test show
// that a peer of another user is refused without a second account.
void set_accepted_peer_uid_for_test(std::optional<unsigned> uid);
// Linux: how long a second launch waits for the running instance's answer (nullopt: the program's
// own bound). Lets a test show the bound without waiting for it.
void set_answer_deadline_for_test(std::optional<std::chrono::milliseconds> deadline);

}  // namespace palomire

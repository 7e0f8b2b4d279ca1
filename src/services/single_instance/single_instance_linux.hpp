// The Linux form of the instance lock and the instance window: an exclusive flock on a file and a
// Unix stream socket, both in the user's runtime folder. What travels over the socket is declared
// here so that tests can speak it byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "services/single_instance/instance_transport.hpp"

namespace palomire {

// One message per connection, in host byte order (both ends are on the same machine):
//   sender:   u32 data kind, u32 data length, then the data (the launch message text);
//   receiver: u32 1 once the message has been handled (sent for every kind, as the hidden window
//             answers on Windows). A peer of another user, or a length above
//             kMaxLaunchMessageBytes, gets the connection closed without an answer.
struct LaunchFrameHeader {
  std::uint32_t kind = 0;
  std::uint32_t length = 0;
};
inline constexpr std::uint32_t kLaunchAnswer = 1;

// The folder that holds the lock file and the socket: $XDG_RUNTIME_DIR when it is an absolute path
// to a folder of this user in which nobody else may write; otherwise /tmp/<identifier>-<uid>,
// created with mode 0700 and refused unless it is a real folder (no link) of this user with no
// access for anybody else.
Result<std::filesystem::path> instance_folder(std::string_view identifier);

// What a first instance holds from the moment it took the lock: the locked file and the socket it
// listens on (-1 when it could not listen; it then never receives launches). A launch that
// connects before the host serves the socket waits in its queue for the answer.
struct HeldInstance {
  int lock_fd = -1;
  int listener_fd = -1;
  std::string socket_path;
};

struct EarlyClaim {
  InstanceRole role = InstanceRole::Independent;
  HeldInstance held;  // First only
};

// The decision alone, without a host: what the program's front end does before it loads the
// desktop back-end. Takes the lock and listens, or forwards the token (when not empty) and then
// the launch and waits for the answers. Fails as claim_instance does.
Result<EarlyClaim> claim_instance_early(const InstanceNames& names, const LaunchMessage& launch,
                                        const std::string& activation_token);

// The claim step over what claim_instance_early decided (the front end's claim, which start-up
// hands to the single-instance service): its role and, for a first instance, the host over what
// it holds, which owns the descriptors from then on. A second call finds nothing held.
ClaimInstanceStep take_over_early_claim(EarlyClaim claim);

}  // namespace palomire

// The Linux form of the instance lock and the instance window: an exclusive flock on a file and a
// Unix stream socket, both in the user's runtime folder. What travels over the socket is declared
// here so that tests can speak it byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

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

}  // namespace palomire

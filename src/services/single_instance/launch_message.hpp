// The launch message: how a second launch hands its working directory and arguments to the
// running instance. Platform neutral; each transport carries the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomire {

// The data kind that marks a launch message. Both ends are the same program, so this value and
// the text format below are a contract between its versions: never change them.
inline constexpr std::uint32_t kLaunchMessageKind = 1542;

// The largest launch message a running instance reads (bytes, terminating NUL included). A command
// line is far smaller (about 96 KiB of UTF-8 on Windows, a few MiB at most on Linux); the limit
// only keeps a misbehaving peer from making the instance allocate without bound.
inline constexpr std::size_t kMaxLaunchMessageBytes = 1024UL * 1024;

// The data kind of an activation-token message: the desktop's token for bringing a window forward
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11), sent by a second launch just before
// its launch message. An instance that predates it answers it with 1 and ignores it, as it does
// every kind it does not know. The data is the token followed by one NUL byte.
inline constexpr std::uint32_t kActivationTokenKind = 1543;
// Tokens are short ASCII words (a few dozen bytes in practice); anything longer or with other
// bytes is not one.
inline constexpr std::size_t kMaxActivationTokenBytes = 1024;

struct LaunchMessage {
  std::string working_directory;       // empty when the sender could not read it as Unicode
  std::vector<std::string> arguments;  // the sender's arguments, program path first
  bool operator==(const LaunchMessage&) const = default;
};

// The message text "working directory|arg0|arg1|…" followed by one NUL byte. Every part is made
// valid UTF-8 first (invalid sequences become U+FFFD), and a "|" inside a part is sent as "%7C":
// the receiving side (of any version) splits at every "|" and decodes nothing, so a deep link
// arrives whole, percent-encoded where it held a bar, which means the same in a URL.
std::string encode_launch_message(const LaunchMessage& message);

// Decodes the data of a message of `kind`; nullopt when the kind is not kLaunchMessageKind (such a
// message is answered but otherwise ignored). The data is read up to its first NUL, decoded as
// UTF-8 with invalid sequences replaced, and split: the text before the first "|" is the working
// directory, the rest split at every "|" is the argument list; a text without "|" is all
// directory and gives no arguments.
std::optional<LaunchMessage> decode_launch_message(std::uint32_t kind, std::string_view data);

std::string encode_activation_token(std::string_view token);
// The token of a message of `kind`; nullopt when the kind is another or the data is no token
// (empty, longer than kMaxActivationTokenBytes, or holding a byte outside printable ASCII).
std::optional<std::string> decode_activation_token(std::uint32_t kind, std::string_view data);
// The token the desktop gave this launch: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; empty when
// neither holds a token.
std::string activation_token_from_environment();

}  // namespace palomire

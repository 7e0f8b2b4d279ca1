// The launch message codec.
#include "services/single_instance/launch_message.hpp"

#include <cstdlib>
#include <cstring>

#include "base/utf8.hpp"

namespace palomire {
namespace {

constexpr char kSeparator = '|';
constexpr std::string_view kEncodedSeparator = "%7C";

}  // namespace

std::string encode_launch_message(const LaunchMessage& message) {
  // A first estimate to avoid regrowth: the 2 covers the bar after the directory and the final
  // NUL. "/a" with "x" and "yz" reserves 9 bytes for a text of 8. Each escaped bar adds two bytes
  // more, for which the string may still grow.
  std::size_t size = message.working_directory.size() + 2;
  for (const auto& argument : message.arguments) size += argument.size() + 1;
  std::string text;
  text.reserve(size);
  const auto append_part = [&](const std::string& part) {
    // An empty mended string means the part was valid and is read in place, without a copy.
    const std::string mended = is_valid_utf8(part) ? std::string() : utf8_lossy(part);
    const std::string_view valid = mended.empty() ? std::string_view(part) : mended;
    // Going byte by byte is sound because in UTF-8 the byte of "|" never occurs inside a longer
    // character.
    for (char c : valid) {
      if (c == kSeparator) {
        text.append(kEncodedSeparator);
      } else {
        text.push_back(c);
      }
    }
  };
  append_part(message.working_directory);
  text.push_back(kSeparator);
  for (std::size_t i = 0; i < message.arguments.size(); ++i) {
    if (i > 0) text.push_back(kSeparator);
    append_part(message.arguments[i]);
  }
  text.push_back('\0');
  return text;
}

std::optional<LaunchMessage> decode_launch_message(std::uint32_t kind, std::string_view data) {
  if (kind != kLaunchMessageKind) return std::nullopt;
  // Data without a NUL is used whole.
  if (const auto end = data.find('\0'); end != std::string_view::npos) data = data.substr(0, end);
  // Valid text (the usual case) is split where it lies; only broken text is copied to mend it.
  std::string mended;
  // The view points into data or into mended, which is therefore declared outside the block; the
  // message gets its own copies.
  std::string_view view = data;
  if (!is_valid_utf8(data)) {
    mended = utf8_lossy(data);
    view = mended;
  }

  LaunchMessage message;
  const auto first = view.find(kSeparator);
  if (first == std::string_view::npos) {
    message.working_directory = std::string(view);
    return message;
  }
  message.working_directory = std::string(view.substr(0, first));
  // For "/a|x|yz" the first bar is at 2, so start is 3; the bar at 4 gives "x" and moves start to
  // 5, and the rest, "yz", ends the loop. Neighbouring bars give an empty argument, and so does a
  // bar at the end.
  std::size_t start = first + 1;
  for (;;) {
    const auto next = view.find(kSeparator, start);
    if (next == std::string_view::npos) {
      message.arguments.emplace_back(view.substr(start));
      break;
    }
    message.arguments.emplace_back(view.substr(start, next - start));
    start = next + 1;
  }
  return message;
}

namespace {

bool is_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationTokenBytes) return false;
  for (const char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

// Does not check the token; the receiver does that when decoding.
std::string encode_activation_token(std::string_view token) {
  std::string data(token);
  data.push_back('\0');
  return data;
}

std::optional<std::string> decode_activation_token(std::uint32_t kind, std::string_view data) {
  if (kind != kActivationTokenKind) return std::nullopt;
  if (const auto end = data.find('\0'); end != std::string_view::npos) data = data.substr(0, end);
  // Tested after the cut, so the NUL does not count towards the length limit.
  if (!is_token(data)) return std::nullopt;
  return std::string(data);
}

std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    // A variable that is set but holds no valid token does not end the search; the next name is
    // tried.
    if (value != nullptr && is_token(value)) return value;
  }
  return {};
}

}  // namespace palomire

// The launch message codec and the lossy UTF-8 decoding it relies on.
#include "services/single_instance/launch_message.hpp"

#include <cstdlib>
#include <cstring>

namespace palomire {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char kSeparator = '|';
constexpr std::string_view kEncodedSeparator = "%7C";

// The UTF-8 decoder of the Encoding Standard, https://encoding.spec.whatwg.org/#utf-8-decoder,
// with error mode "replacement". Its steps are numbered as there. A finished code point is copied
// from the input as it stands (it is valid), so nothing is re-encoded.
template <typename Sink>
bool decode_utf8(std::string_view bytes, Sink&& on_code_point, bool stop_at_error) {
  int bytes_seen = 0;
  int bytes_needed = 0;
  unsigned char lower_boundary = 0x80;
  unsigned char upper_boundary = 0xBF;
  std::size_t sequence_start = 0;
  bool valid = true;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // 3. A lead byte.
    if (bytes_needed == 0) {
      sequence_start = i;
      if (byte <= 0x7F) {
        on_code_point(bytes.substr(i, 1));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
      } else {
        valid = false;
        if (stop_at_error) return false;
        on_code_point(kReplacementCharacter);
      }
      ++i;
      continue;
    }
    // 4. Not a continuation byte allowed here: an error, and the byte is looked at again as a
    // lead byte ("restore byte to ioQueue").
    if (byte < lower_boundary || byte > upper_boundary) {
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      valid = false;
      if (stop_at_error) return false;
      on_code_point(kReplacementCharacter);
      continue;
    }
    // 5. to 8.
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    ++bytes_seen;
    ++i;
    if (bytes_seen != bytes_needed) continue;
    // 9. to 11.
    on_code_point(bytes.substr(sequence_start, i - sequence_start));
    bytes_needed = 0;
    bytes_seen = 0;
  }
  // 1. End of input inside a sequence.
  if (bytes_needed != 0) {
    valid = false;
    if (stop_at_error) return false;
    on_code_point(kReplacementCharacter);
  }
  return valid;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  decode_utf8(
      bytes, [&](std::string_view piece) { text.append(piece); }, false);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  // Most text is ASCII: skip it eight bytes at a time, then decode the rest.
  std::size_t ascii = 0;
  for (; ascii + 8 <= bytes.size(); ascii += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes.data() + ascii, sizeof(chunk));
    if ((chunk & 0x8080808080808080ULL) != 0) break;
  }
  return decode_utf8(
      bytes.substr(ascii), [](std::string_view) {}, true);
}

std::string encode_launch_message(const LaunchMessage& message) {
  std::size_t size = message.working_directory.size() + 2;
  for (const auto& argument : message.arguments) size += argument.size() + 1;
  std::string text;
  text.reserve(size);
  const auto append_part = [&](const std::string& part) {
    const std::string mended = is_valid_utf8(part) ? std::string() : utf8_lossy(part);
    const std::string_view valid = mended.empty() ? std::string_view(part) : mended;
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
  if (const auto end = data.find('\0'); end != std::string_view::npos) data = data.substr(0, end);
  // Valid text (the usual case) is split where it lies; only broken text is copied to mend it.
  std::string mended;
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

std::string encode_activation_token(std::string_view token) {
  std::string data(token);
  data.push_back('\0');
  return data;
}

std::optional<std::string> decode_activation_token(std::uint32_t kind, std::string_view data) {
  if (kind != kActivationTokenKind) return std::nullopt;
  if (const auto end = data.find('\0'); end != std::string_view::npos) data = data.substr(0, end);
  if (!is_token(data)) return std::nullopt;
  return std::string(data);
}

std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_token(value)) return value;
  }
  return {};
}

}  // namespace palomire

// UTF-8 validation and lossy decoding, for every reader of outside text.
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace palomire {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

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

void append_utf8_lossy(std::string_view bytes, std::string& out) {
  decode_utf8(
      bytes, [&](std::string_view piece) { out.append(piece); }, false);
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  append_utf8_lossy(bytes, text);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  // The well-formed byte sequences of the Unicode Standard (Table 3-7), the ones the decoder above
  // accepts. Most text is ASCII: it is skipped eight bytes at a time; each other sequence is
  // checked where it stands, without the decoder's per-byte state.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, sizeof(chunk));
      if ((chunk & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead <= 0x7F) {
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if (lead == 0xE0 && p[1] < 0xA0) return false;  // overlong
      if (lead == 0xED && p[1] > 0x9F) return false;  // surrogate
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) {
        return false;
      }
      if (lead == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (lead == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string abbreviated(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace palomire

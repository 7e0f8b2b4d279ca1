// Host parsing of the URL Standard: domains, IPv4 and IPv6 addresses and opaque hosts, and
// their serialisation (https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)).
#include "base/url_host.hpp"

#include <cstring>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace palomire::url_internal {
namespace {

constexpr std::array<bool, 256> make_forbidden_table(bool domain) {
  std::array<bool, 256> t{};
  constexpr char kForbidden[] = "\0\t\n\r #/:<>?@[\\]^|";
  // Counted by sizeof, as the text starts with a NUL; the terminating one is not part of it.
  for (const char c : std::string_view(kForbidden, sizeof kForbidden - 1)) {
    t[static_cast<unsigned char>(c)] = true;
  }
  if (domain) {
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['%'] = true;
    t[0x7F] = true;
  }
  return t;
}
// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr std::array<bool, 256> kForbiddenHost = make_forbidden_table(false);
// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr std::array<bool, 256> kForbiddenDomain = make_forbidden_table(true);

// ASCII bytes of a domain that need no decision, lowercased; 0 for '%', forbidden domain code
// points and non-ASCII bytes (NUL is forbidden, so 0 never stands for a plain byte).
constexpr std::array<char, 256> make_plain_domain_lower() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x80; ++c) {
    if (kForbiddenDomain[c]) continue;
    t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  return t;
}
constexpr std::array<char, 256> kPlainDomainLower = make_plain_domain_lower();

const char* error(std::string_view text) { return text.data(); }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

namespace {

// The IPv4 number parser (https://url.spec.whatwg.org/#ipv4-number-parser). Values above 2^32 are
// clamped to 2^32: every caller refuses them alike.
bool parse_ipv4_number(std::string_view input, uint64_t& value) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return false;
  // 3-5. The radix from the prefix.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  value = 0;
  if (input.empty()) return true;
  // 7-8. Every code point must be a radix-R digit.
  constexpr uint64_t kClamp = uint64_t{1} << 32;
  for (const char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return false;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return false;
      digit = c - '0';
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > kClamp) value = kClamp;
  }
  return true;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1-2. Split on '.'; a trailing empty part is dropped unless it is the only one.
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  // A number ends in a digit, a hex digit or the 'x' of "0x": nearly every domain is told apart by
  // its last byte alone.
  const char last_byte = input.empty() ? '\0' : input.back();
  if (!is_ascii_hex_digit(last_byte) && last_byte != 'x' && last_byte != 'X') return false;
  // 3. Let last be the last item in parts.
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// The IPv4 parser (https://url.spec.whatwg.org/#concept-ipv4-parser).
bool parse_ipv4(std::string_view input, uint32_t& address) {
  // 1-2. Split on '.'; a trailing empty part is dropped.
  uint64_t numbers[4];
  size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  while (true) {
    const size_t dot = input.find('.');
    const std::string_view part = input.substr(0, dot);
    // 3. If parts's size is greater than 4, then return failure.
    if (count == 4) return false;
    // 5. Parse each part; a failure fails the whole address.
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), fail.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  // 9-12. Combine.
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(ipv4);
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(uint32_t address, std::string& out) {
  char text[16];
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned n = (address >> shift) & 0xFF;
    if (n >= 100) *p++ = static_cast<char>('0' + n / 100);
    if (n >= 10) *p++ = static_cast<char>('0' + n / 10 % 10);
    *p++ = static_cast<char>('0' + n % 10);
    if (shift != 0) *p++ = '.';
  }
  out.append(text, static_cast<size_t>(p - text));
}

// The IPv6 parser (https://url.spec.whatwg.org/#concept-ipv6-parser), step by step.
bool parse_ipv6(std::string_view input, uint16_t (&address)[8]) {
  // 1-4.
  for (auto& piece : address) piece = 0;
  int piece_index = 0;
  int compress = -1;
  size_t pointer = 0;
  const size_t size = input.size();
  auto c = [&](size_t at) -> int { return at < size ? static_cast<unsigned char>(input[at]) : -1; };
  // 5. A leading "::".
  if (c(pointer) == ':') {
    if (c(pointer + 1) != ':') return false;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point:
  while (c(pointer) != -1) {
    // 6.1.
    if (piece_index == 8) return false;
    // 6.2.
    if (c(pointer) == ':') {
      if (compress != -1) return false;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4.
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && c(pointer) != -1 && is_ascii_hex_digit(static_cast<char>(c(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c(pointer))));
      ++pointer;
      ++length;
    }
    // 6.5. An embedded IPv4 address.
    if (c(pointer) == '.') {
      if (length == 0) return false;
      pointer -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (c(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return false;
          }
        }
        if (c(pointer) == -1 || !is_ascii_digit(static_cast<char>(c(pointer)))) return false;
        while (c(pointer) != -1 && is_ascii_digit(static_cast<char>(c(pointer)))) {
          const int number = c(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    // 6.6-6.7.
    if (c(pointer) == ':') {
      ++pointer;
      if (c(pointer) == -1) return false;
    } else if (c(pointer) != -1) {
      return false;
    }
    // 6.8-6.9.
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after the compression to the end.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      const uint16_t t = address[piece_index];
      address[piece_index] = address[compress + swaps - 1];
      address[compress + swaps - 1] = t;
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8.
    return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, bracketed as the host serializer does.
void serialize_ipv6(const uint16_t (&address)[8], std::string& out) {
  // 2. The first longest run of more than one zero piece is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// The opaque-host parser (https://url.spec.whatwg.org/#concept-opaque-host-parser).
const char* parse_opaque_host(std::string_view input, std::string& out) {
  // 1. If input contains a forbidden host code point, then return failure.
  for (const char c : input) {
    if (kForbiddenHost[static_cast<unsigned char>(c)]) {
      return error(url_errors::kForbiddenHostCodePoint);
    }
  }
  // 4. UTF-8 percent-encode input using the C0 control percent-encode set.
  append_percent_encoded(out, input, kC0ControlSet);
  return nullptr;
}

}  // namespace

// The host parser (https://url.spec.whatwg.org/#concept-host-parser).
const char* parse_host(std::string_view input, bool is_opaque, std::string& out,
                       ParsedHostKind& kind) {
  // 1. An IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return error(url_errors::kInvalidIpv6);
    uint16_t address[8];
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) {
      return error(url_errors::kInvalidIpv6);
    }
    serialize_ipv6(address, out);
    kind = ParsedHostKind::kIpv6;
    return nullptr;
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) {
    kind = input.empty() ? ParsedHostKind::kEmpty : ParsedHostKind::kOpaque;
    return parse_opaque_host(input, out);
  }
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  // input. ASCII is lowercased on the way, which is all that domain to ASCII does to an ASCII
  // domain.
  const size_t start = out.size();
  out.resize(start + input.size());
  char* written = out.data() + start;
  unsigned char high = 0;
  unsigned char decoded_high = 0;  // non-ASCII bytes that came from percent-decoding
  bool forbidden = false;          // step 7 for an ASCII domain, found on the way
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // Most bytes of a host are ASCII that is neither forbidden nor '%': one lookup lowers them.
    if (const char plain = kPlainDomainLower[static_cast<unsigned char>(c)]) {
      *written++ = plain;
      continue;
    }
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      c = static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      decoded_high |= static_cast<unsigned char>(c);
      i += 2;
    }
    high |= static_cast<unsigned char>(c);
    forbidden |= kForbiddenDomain[static_cast<unsigned char>(c)];
    *written++ = ascii_lower(c);
  }
  out.resize(static_cast<size_t>(written - out.data()));
  const bool ascii = high < 0x80;
  // 5-6. Let asciiDomain be the result of running domain to ASCII with domain and false.
  if (!ascii) {
    // The domain moves out of `out`, which receives the result: onto the stack when it is short,
    // as nearly every host is.
    char inline_copy[256];
    std::string long_copy;
    std::string_view domain(out.data() + start, out.size() - start);
    if (domain.size() <= sizeof inline_copy) {
      std::memcpy(inline_copy, domain.data(), domain.size());
      domain = std::string_view(inline_copy, domain.size());
    } else {
      long_copy.assign(domain);
      domain = long_copy;
    }
    out.resize(start);
    // A byte sequence that is not UTF-8 decodes to U+FFFD, which UTS #46 disallows. The parser's
    // input is valid UTF-8 already, so only percent-decoding can have made such a sequence.
    if ((decoded_high >= 0x80 && !is_valid_utf8(domain)) || !unicode_domain_to_ascii(domain, out)) {
      return error(url_errors::kInvalidDomain);
    }
    forbidden = false;
    for (size_t i = start; i < out.size(); ++i) {
      forbidden |= kForbiddenDomain[static_cast<unsigned char>(out[i])];
    }
  }
  const std::string_view ascii_domain(out.data() + start, out.size() - start);
  // Domain to ASCII fails on an empty result.
  if (ascii_domain.empty()) return error(url_errors::kEmptyHost);
  // 7. If asciiDomain contains a forbidden domain code point, then return failure.
  if (forbidden) return error(url_errors::kForbiddenDomainCodePoint);
  // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(ascii_domain)) {
    uint32_t address;
    if (!parse_ipv4(ascii_domain, address)) return error(url_errors::kInvalidIpv4);
    out.resize(start);
    serialize_ipv4(address, out);
    kind = ParsedHostKind::kIpv4;
    return nullptr;
  }
  // 9. Return asciiDomain.
  kind = ParsedHostKind::kDomain;
  return nullptr;
}

}  // namespace palomire::url_internal

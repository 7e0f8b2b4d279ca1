// Host parsing of the URL Standard (https://url.spec.whatwg.org/#host-parsing) and the
// percent-encode sets shared by the URL parser; internal to the URL module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palomire::url_internal {

enum class ParsedHostKind : uint8_t { kEmpty, kDomain, kIpv4, kIpv6, kOpaque };

// Host-parses `input` (https://url.spec.whatwg.org/#concept-host-parser) and appends the
// serialized host to `out`. `is_opaque` is "url is not special". `input` must be valid UTF-8, as
// the URL parser's preprocessed input is. Returns nullptr on success,
// otherwise the error text; `out` is then left in an unspecified state.
const char* parse_host(std::string_view input, bool is_opaque, std::string& out,
                       ParsedHostKind& kind);

// Domain to ASCII (https://url.spec.whatwg.org/#concept-domain-to-ascii) for a domain holding at
// least one non-ASCII code point, with beStrict false: UTS #46 ToASCII, non-transitional,
// CheckHyphens false, CheckBidi and CheckJoiners true, UseSTD3ASCIIRules false, VerifyDnsLength
// false. Appends the result to `out`; false on failure.
bool unicode_domain_to_ascii(std::string_view utf8_domain, std::string& out);

// The percent-encode sets (https://url.spec.whatwg.org/#percent-encoded-bytes), one bit each.
enum EncodeSet : uint8_t {
  kC0ControlSet = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
};

constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    t[c] = static_cast<uint8_t>((c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) |
                                (query ? kQuerySet : 0) | (special_query ? kSpecialQuerySet : 0) |
                                (path ? kPathSet : 0) | (userinfo ? kUserinfoSet : 0));
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_encode_set(unsigned char c, EncodeSet set) { return (kEncodeTable[c] & set) != 0; }

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(encoded, 3);
}

// UTF-8 percent-encodes `input` with `set` onto `out`; copies runs that need no encoding at once.
inline void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  const char* p = input.data();
  const char* const end = p + input.size();
  while (p != end) {
    const char* run = p;
    while (p != end && !in_encode_set(static_cast<unsigned char>(*p), set)) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    append_percent_encoded_byte(out, static_cast<unsigned char>(*p));
    ++p;
  }
}

inline bool is_ascii_alpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace palomire::url_internal

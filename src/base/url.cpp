// The basic URL parser, serializer and origin of the URL Standard
// (https://url.spec.whatwg.org/#concept-basic-url-parser), without state override and with UTF-8
// as the encoding. The parser writes the serialisation as it goes and records the offsets of the
// components, so a parsed URL needs no second pass.
#include "base/url.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include "base/url_host.hpp"
#include "base/utf8.hpp"

namespace palomire {

using namespace url_internal;

namespace {

// Offsets are 32-bit: percent-encoding at most triples the input, and a base adds its own length.
constexpr size_t kMaxInputSize = size_t{256} << 20;
constexpr int kEof = -1;

// https://infra.spec.whatwg.org/#c0-control-or-space
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Whether any of the 8 bytes in `word` is below `n` (n <= 128), without a branch per byte.
constexpr bool has_byte_below(uint64_t word, uint8_t n) {
  constexpr uint64_t kOnes = ~uint64_t{0} / 255;
  return ((word - kOnes * n) & ~word & (kOnes * 0x80)) != 0;
}

// Scans for ASCII tab or newline and for non-ASCII bytes, eight bytes at a time: every URL goes
// through here, and nearly none holds either.
void scan_input(std::string_view input, bool& has_tab_or_newline, bool& has_non_ascii) {
  const char* p = input.data();
  const char* const end = p + input.size();
  uint64_t high = 0;
  bool tab_or_newline = false;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
    if (has_byte_below(word, 0x0E)) {
      for (int i = 0; i < 8; ++i) tab_or_newline |= is_tab_or_newline(p[i]);
    }
  }
  if (input.size() >= 8 && p != end) {
    // The last bytes as one word that overlaps the words already read.
    uint64_t word;
    std::memcpy(&word, end - 8, 8);
    high |= word;
    if (has_byte_below(word, 0x0E)) {
      for (int i = 0; i < 8; ++i) tab_or_newline |= is_tab_or_newline(end[i - 8]);
    }
    p = end;
  }
  for (; p != end; ++p) {
    high |= static_cast<unsigned char>(*p);
    tab_or_newline |= is_tab_or_newline(*p);
  }
  has_tab_or_newline = tab_or_newline;
  has_non_ascii = (high & 0x8080808080808080) != 0;
}

// Removes leading and trailing C0 control or space and every ASCII tab or newline, and reads
// the bytes as UTF-8. Returns `input` itself when nothing changes, else a view of `storage`.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  bool has_tab_or_newline;
  bool has_non_ascii;
  scan_input(input, has_tab_or_newline, has_non_ascii);
  const bool invalid_utf8 = has_non_ascii && !is_valid_utf8(input);
  if (!has_tab_or_newline && !invalid_utf8) return input;
  std::string kept;
  kept.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) kept += c;
  }
  if (invalid_utf8) {
    storage.reserve(kept.size() + 16);
    append_utf8_lossy(kept, storage);
  } else {
    storage = std::move(kept);
  }
  return storage;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) { return s == "." || is_percent_2e(s); }
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
             (s[3] == '.' && is_percent_2e(s.substr(0, 3)));
    case 6:
      return is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
    default:
      return false;
  }
}

bool is_scheme_code_point(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Delimiters of the path state, by "url is special": '/', '?', '#', and '\' for special URLs.
constexpr std::array<bool, 256> make_path_delimiters(bool special) {
  std::array<bool, 256> t{};
  t['/'] = t['?'] = t['#'] = true;
  t['\\'] = special;
  return t;
}
constexpr std::array<bool, 256> kPathDelimiters[2] = {make_path_delimiters(false),
                                                      make_path_delimiters(true)};

// Where the path state's run of plain code points stops: a delimiter or a byte to encode.
constexpr std::array<bool, 256> make_path_stops(bool special) {
  std::array<bool, 256> t = make_path_delimiters(special);
  for (int c = 0; c < 256; ++c) t[c] = t[c] || (kEncodeTable[c] & kPathSet) != 0;
  return t;
}
constexpr std::array<bool, 256> kPathStops[2] = {make_path_stops(false), make_path_stops(true)};

// Where a run of whole path segments that need no decision ends: a byte the path state would
// stop at other than '/', or a '.' or '%' that could start a dot segment.
constexpr std::array<bool, 256> make_segment_run_stops(bool special) {
  std::array<bool, 256> t = make_path_stops(special);
  t['/'] = false;
  t['.'] = t['%'] = true;
  return t;
}
constexpr std::array<bool, 256> kSegmentRunStops[2] = {make_segment_run_stops(false),
                                                       make_segment_run_stops(true)};

// Where the authority and host states must look at a byte: a path delimiter, '@' (userinfo),
// ':' (port) and the brackets of an IPv6 address. Scanning for these with one lookup a byte keeps
// the common authority, which holds none but its end, to a single pass.
constexpr std::array<bool, 256> make_authority_stops(bool special) {
  std::array<bool, 256> t = make_path_delimiters(special);
  t['@'] = t[':'] = t['['] = t[']'] = true;
  return t;
}
constexpr std::array<bool, 256> kAuthorityStops[2] = {make_authority_stops(false),
                                                      make_authority_stops(true)};

void append_decimal(std::string& out, uint32_t n) {
  char text[10];
  int i = 10;
  do {
    text[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(text + i, static_cast<size_t>(10 - i));
}

}  // namespace

// The state machine of the basic URL parser. Its states and steps carry the Standard's names;
// where the Standard appends code points one at a time, runs of code points that need no
// decision are copied at once, which changes nothing in the result.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base, Url& url)
      : m_in(input), m_base(base), m_url(url), m_out(url.m_href) {}

  // Returns nullptr on success, otherwise the error text.
  const char* run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };
  enum class BaseParts { kThroughAuthority, kThroughPath, kThroughQuery };

  void set_scheme_type(Url::SchemeType type);
  void set_no_host();
  void begin_empty_host();
  void adopt_base_scheme();
  void copy_base(BaseParts parts);
  void shorten_path();
  void begin_query();
  void begin_fragment();
  const char* write_host(std::string_view buffer);
  void finish();

  bool is_file() const { return m_url.m_scheme_type == Url::SchemeType::kFile; }
  bool remaining_starts_with(ptrdiff_t pointer, char c) const {
    return pointer + 1 < static_cast<ptrdiff_t>(m_in.size()) && m_in[pointer + 1] == c;
  }

  std::string_view m_in;
  const Url* m_base;
  Url& m_url;
  std::string& m_out;
  bool m_special = false;
  // The path state's buffer is the last segment of m_out, from m_segment_start (its '/').
  bool m_in_segment = false;
  size_t m_segment_start = 0;
  // Where the host state ends, when the authority state already found it; -1 when not.
  ptrdiff_t m_host_state_end = -1;
};

void UrlParser::set_scheme_type(Url::SchemeType type) {
  m_url.m_scheme_type = type;
  m_special = type != Url::SchemeType::kNotSpecial;
}

void UrlParser::set_no_host() {
  const auto after_scheme = static_cast<uint32_t>(m_url.m_scheme_end + 1);
  m_url.m_username_end = m_url.m_host_begin = m_url.m_host_end = after_scheme;
  m_url.m_host_kind = Url::HostKind::kNone;
}

// Writes the "//" of an authority whose host is the empty string.
void UrlParser::begin_empty_host() {
  m_out += "//";
  const auto at = static_cast<uint32_t>(m_out.size());
  m_url.m_username_end = m_url.m_host_begin = m_url.m_host_end = at;
  m_url.m_host_kind = Url::HostKind::kEmpty;
}

// "Set url's scheme to base's scheme."
void UrlParser::adopt_base_scheme() {
  m_out.assign(m_base->m_href, 0, m_base->m_scheme_end + 1);
  m_url.m_scheme_end = m_base->m_scheme_end;
  set_scheme_type(m_base->m_scheme_type);
  set_no_host();
}

// Copies base's scheme, username, password, host and port, and then its path and query as asked.
void UrlParser::copy_base(BaseParts parts) {
  const Url& base = *m_base;
  m_out.assign(base.m_href, 0, base.authority_end());
  m_url.m_scheme_end = base.m_scheme_end;
  m_url.m_username_end = base.m_username_end;
  m_url.m_host_begin = base.m_host_begin;
  m_url.m_host_end = base.m_host_end;
  m_url.m_port = base.m_port;
  m_url.m_host_kind = base.m_host_kind;
  set_scheme_type(base.m_scheme_type);
  m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
  m_url.m_query_begin = Url::kAbsent;
  if (parts == BaseParts::kThroughAuthority) return;
  m_out.append(base.m_href, base.m_path_begin, base.path_end() - base.m_path_begin);
  m_url.m_opaque_path = base.m_opaque_path;
  if (parts == BaseParts::kThroughPath || base.m_query_begin == Url::kAbsent) return;
  m_url.m_query_begin = static_cast<uint32_t>(m_out.size());
  m_out.append(base.m_href, base.m_query_begin, base.query_end() - base.m_query_begin);
}

// https://url.spec.whatwg.org/#shorten-a-urls-path; the path is the last component written.
void UrlParser::shorten_path() {
  const size_t begin = m_url.m_path_begin;
  if (m_out.size() == begin) return;
  // 2. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  // letter, then return.
  if (is_file() && m_out.size() == begin + 3 &&
      is_normalized_windows_drive_letter(std::string_view(m_out).substr(begin + 1))) {
    return;
  }
  // 3. Remove path's last item, if any.
  m_out.resize(m_out.rfind('/'));
}

void UrlParser::begin_query() {
  m_url.m_query_begin = static_cast<uint32_t>(m_out.size());
  m_out += '?';
}

void UrlParser::begin_fragment() {
  m_url.m_fragment_begin = static_cast<uint32_t>(m_out.size());
  m_out += '#';
}

// Host-parses `buffer` with "url is not special" and writes it as url's host.
const char* UrlParser::write_host(std::string_view buffer) {
  m_url.m_host_begin = static_cast<uint32_t>(m_out.size());
  ParsedHostKind kind;
  if (const char* error = parse_host(buffer, !m_special, m_out, kind)) return error;
  switch (kind) {
    case ParsedHostKind::kEmpty:
      m_url.m_host_kind = Url::HostKind::kEmpty;
      break;
    case ParsedHostKind::kDomain:
      m_url.m_host_kind = Url::HostKind::kDomain;
      break;
    case ParsedHostKind::kIpv4:
      m_url.m_host_kind = Url::HostKind::kIpv4;
      break;
    case ParsedHostKind::kIpv6:
      m_url.m_host_kind = Url::HostKind::kIpv6;
      break;
    case ParsedHostKind::kOpaque:
      m_url.m_host_kind = Url::HostKind::kOpaque;
      break;
  }
  m_url.m_host_end = static_cast<uint32_t>(m_out.size());
  return nullptr;
}

// The serializer writes "/." before a host-less path whose first segment is empty, so that the
// path cannot be read back as an authority (https://url.spec.whatwg.org/#url-serializing, 3).
void UrlParser::finish() {
  if (m_url.m_host_kind != Url::HostKind::kNone || m_url.m_opaque_path) return;
  const size_t begin = m_url.m_path_begin;
  if (m_url.path_end() < begin + 2 || m_out[begin] != '/' || m_out[begin + 1] != '/') return;
  m_out.insert(begin, "/.");
  m_url.m_path_begin += 2;
  if (m_url.m_query_begin != Url::kAbsent) m_url.m_query_begin += 2;
  if (m_url.m_fragment_begin != Url::kAbsent) m_url.m_fragment_begin += 2;
}

const char* UrlParser::run() {
  const auto size = static_cast<ptrdiff_t>(m_in.size());
  m_out.reserve(m_in.size() + (m_base != nullptr ? m_base->m_href.size() : 0) + 8);
  State state = State::kSchemeStart;
  for (ptrdiff_t pointer = 0;; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(m_in[pointer]) : kEof;
    switch (state) {
      case State::kSchemeStart:
        // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme.
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          m_out += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          // 2. Otherwise, set state to no scheme state and decrease pointer by 1.
          state = State::kNoScheme;
          --pointer;
        }
        break;

      case State::kScheme: {
        // 1. Append scheme code points, lowercased, to buffer.
        const ptrdiff_t run = pointer;
        while (pointer < size && is_scheme_code_point(m_in[pointer])) ++pointer;
        const size_t at = m_out.size();
        m_out.resize(at + static_cast<size_t>(pointer - run));
        for (ptrdiff_t i = run; i < pointer; ++i)
          m_out[at + static_cast<size_t>(i - run)] = ascii_lower(m_in[i]);
        if (pointer < size && m_in[pointer] == ':') {
          // 2.2. Set url's scheme to buffer.
          const size_t scheme_size = m_out.size();
          set_scheme_type(Url::scheme_type_of(m_out));
          m_out += ':';
          m_url.m_scheme_end = static_cast<uint32_t>(scheme_size);
          set_no_host();
          if (is_file()) {
            // 2.5. file state.
            state = State::kFile;
          } else if (m_special && m_base != nullptr &&
                     m_base->m_scheme_type == m_url.m_scheme_type) {
            // 2.6. Special with a base of the same scheme.
            state = State::kSpecialRelativeOrAuthority;
          } else if (m_special) {
            // 2.7.
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, '/')) {
            // 2.8.
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            // 2.9. Set url's path to the empty string and set state to opaque path state.
            m_url.m_opaque_path = true;
            m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
            state = State::kOpaquePath;
          }
        } else {
          // 3. Not a scheme after all: start over from the first code point in no scheme state.
          m_out.clear();
          state = State::kNoScheme;
          pointer = -1;
        }
        break;
      }

      case State::kNoScheme:
        // 1. A relative URL needs a base that is not an opaque path, unless it is a fragment.
        if (m_base == nullptr) return url_errors::kNoBase.data();
        if (m_base->m_opaque_path && c != '#') return url_errors::kOpaqueBase.data();
        if (m_base->m_opaque_path) {
          // 2. Base's scheme, path and query, and an empty fragment.
          copy_base(BaseParts::kThroughQuery);
          begin_fragment();
          state = State::kFragment;
        } else if (m_base->m_scheme_type != Url::SchemeType::kFile) {
          // 3.
          state = State::kRelative;
          --pointer;
        } else {
          // 4.
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        // 2. Set url's scheme to base's scheme.
        adopt_base_scheme();
        if (c == '/' || (m_special && c == '\\')) {
          // 3-4.
          state = State::kRelativeSlash;
        } else if (c == '?') {
          // 5.1-5.2. Base's authority and path, and a new empty query.
          copy_base(BaseParts::kThroughPath);
          begin_query();
          state = State::kQuery;
        } else if (c == '#') {
          // 5.3. Base's authority, path and query, and an empty fragment.
          copy_base(BaseParts::kThroughQuery);
          begin_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          // 5.4. Base's path without its last segment, then the path state.
          copy_base(BaseParts::kThroughPath);
          shorten_path();
          state = State::kPath;
          --pointer;
        } else {
          // 5.1 alone: the empty input is base without its fragment.
          copy_base(BaseParts::kThroughQuery);
        }
        break;

      case State::kRelativeSlash:
        if (m_special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // 3. Base's username, password, host and port; path state.
          copy_base(BaseParts::kThroughAuthority);
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority: {
        // The authority runs to the first '/', '?', '#' (or '\' when special). Everything
        // before its last '@' is the userinfo: each '@' before that one becomes "%40" and the
        // first ':' separates username and password.
        const auto& delimiters = kPathDelimiters[m_special];
        const auto& stops = kAuthorityStops[m_special];
        ptrdiff_t end = pointer;
        ptrdiff_t last_at = -1;
        // Where the host state will stop, found on the way: the first ':' after the last '@',
        // unless a bracket follows that '@' and the host state has to look for itself.
        ptrdiff_t host_colon = -1;
        bool bracket = false;
        for (; end < size; ++end) {
          const auto a = static_cast<unsigned char>(m_in[end]);
          if (!stops[a]) continue;
          if (delimiters[a]) break;
          if (a == '@') {
            last_at = end;
            host_colon = -1;
            bracket = false;
          } else if (a == ':') {
            if (host_colon < 0) host_colon = end;
          } else {
            bracket = true;
          }
        }
        m_host_state_end = bracket ? -1 : host_colon >= 0 ? host_colon : end;
        const std::string_view authority =
            m_in.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer));
        m_out += "//";
        const auto username_begin = m_out.size();
        if (last_at >= 0) {
          const auto at = static_cast<size_t>(last_at - pointer);
          // 2.1. If atSignSeen is true and buffer is the empty string, return failure.
          if (at + 1 == authority.size()) return url_errors::kEmptyHost.data();
          const std::string_view userinfo = authority.substr(0, at);
          const size_t colon = userinfo.find(':');
          append_percent_encoded(m_out, userinfo.substr(0, colon), kUserinfoSet);
          m_url.m_username_end = static_cast<uint32_t>(m_out.size());
          if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
            m_out += ':';
            append_percent_encoded(m_out, userinfo.substr(colon + 1), kUserinfoSet);
          }
          if (m_out.size() != username_begin) m_out += '@';
          pointer += static_cast<ptrdiff_t>(at) + 1;
        } else {
          m_url.m_username_end = static_cast<uint32_t>(m_out.size());
        }
        // 2.2. Host state, from the first code point after the userinfo.
        state = State::kHost;
        --pointer;
        break;
      }

      case State::kHost: {
        // The host runs to a ':' outside brackets or to the end of the authority.
        const auto& delimiters = kPathDelimiters[m_special];
        const auto& stops = kAuthorityStops[m_special];
        bool inside_brackets = false;
        ptrdiff_t end = m_host_state_end >= 0 ? m_host_state_end : pointer;
        for (; m_host_state_end < 0 && end < size; ++end) {
          const char h = m_in[end];
          if (!stops[static_cast<unsigned char>(h)]) continue;
          if ((h == ':' && !inside_brackets) || delimiters[static_cast<unsigned char>(h)]) break;
          if (h == '[') inside_brackets = true;
          if (h == ']') inside_brackets = false;
        }
        const std::string_view buffer =
            m_in.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer));
        if (end < size && m_in[end] == ':') {
          // 2.1. If buffer is the empty string, host-missing validation error, return failure.
          if (buffer.empty()) return url_errors::kEmptyHost.data();
          // 2.3-2.5.
          if (const char* error = write_host(buffer)) return error;
          state = State::kPort;
          pointer = end;
        } else {
          // 3.1. A special URL needs a host.
          if (m_special && buffer.empty()) return url_errors::kEmptyHost.data();
          // 3.3-3.5.
          if (const char* error = write_host(buffer)) return error;
          state = State::kPathStart;
          pointer = end - 1;
        }
        break;
      }

      case State::kPort: {
        ptrdiff_t end = pointer;
        uint32_t port = 0;
        for (; end < size && is_ascii_digit(m_in[end]); ++end) {
          port = port * 10 + static_cast<uint32_t>(m_in[end] - '0');
          if (port > 65535) return url_errors::kInvalidPort.data();
        }
        // 3. Anything but a digit or the end of the authority fails.
        if (end < size && !kPathDelimiters[m_special][static_cast<unsigned char>(m_in[end])]) {
          return url_errors::kInvalidPort.data();
        }
        // 2.1. A port equal to the scheme's default port is dropped.
        if (end != pointer) {
          const auto default_port = Url::default_port(m_url.m_scheme_type);
          if (!default_port || port != *default_port) {
            m_url.m_port = port;
            m_out += ':';
            append_decimal(m_out, port);
          }
        }
        // 2.3. Path start state, at the delimiter.
        state = State::kPathStart;
        pointer = end - 1;
        break;
      }

      case State::kFile:
        // 1-2. Set url's scheme to "file" and url's host to the empty string.
        m_out.assign("file:");
        m_url.m_scheme_end = 4;
        set_scheme_type(Url::SchemeType::kFile);
        if (c == '/' || c == '\\') {
          // 3.
          state = State::kFileSlash;
        } else if (m_base != nullptr && m_base->m_scheme_type == Url::SchemeType::kFile) {
          // 4. Base's host, path and query.
          if (c == '?') {
            copy_base(BaseParts::kThroughPath);
            begin_query();
            state = State::kQuery;
          } else if (c == '#') {
            copy_base(BaseParts::kThroughQuery);
            begin_fragment();
            state = State::kFragment;
          } else if (c != kEof) {
            copy_base(BaseParts::kThroughPath);
            // 4.4.2-4.4.3. A drive letter starts a new path; anything else is relative.
            if (!starts_with_windows_drive_letter(m_in.substr(static_cast<size_t>(pointer)))) {
              shorten_path();
            } else {
              m_out.resize(m_url.m_path_begin);
            }
            state = State::kPath;
            --pointer;
          } else {
            copy_base(BaseParts::kThroughQuery);
          }
        } else {
          // 5.
          begin_empty_host();
          m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          // 1.
          state = State::kFileHost;
        } else {
          // 2.
          if (m_base != nullptr && m_base->m_scheme_type == Url::SchemeType::kFile) {
            // 2.1.1. Set url's host to base's host.
            copy_base(BaseParts::kThroughAuthority);
            // 2.1.2. Keep base's drive letter unless the input brings its own.
            const std::string_view base_path(m_base->m_href.data() + m_base->m_path_begin,
                                             m_base->path_end() - m_base->m_path_begin);
            const std::string_view first_segment =
                base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
            if (!starts_with_windows_drive_letter(m_in.substr(static_cast<size_t>(pointer))) &&
                is_normalized_windows_drive_letter(first_segment)) {
              m_out += '/';
              m_out.append(first_segment);
            }
          } else {
            begin_empty_host();
            m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost: {
        ptrdiff_t end = pointer;
        while (end < size && !kPathDelimiters[1][static_cast<unsigned char>(m_in[end])]) ++end;
        const std::string_view buffer =
            m_in.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer));
        begin_empty_host();
        if (is_windows_drive_letter(buffer)) {
          // 1.1. A drive letter is not a host: it starts the path, and the buffer carries over
          // into the path state.
          m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
          m_segment_start = m_out.size();
          m_in_segment = true;
          m_out += '/';
          m_out.append(buffer);
          state = State::kPath;
        } else if (buffer.empty()) {
          // 1.2. The host stays empty.
          state = State::kPathStart;
        } else {
          // 1.3. Host-parse buffer; "localhost" becomes the empty host.
          if (const char* error = write_host(buffer)) return error;
          if (std::string_view(m_out).substr(m_url.m_host_begin) == "localhost") {
            m_out.resize(m_url.m_host_begin);
            m_url.m_host_end = m_url.m_host_begin;
            m_url.m_host_kind = Url::HostKind::kEmpty;
          }
          state = State::kPathStart;
        }
        pointer = end - 1;
        break;
      }

      case State::kPathStart:
        m_url.m_path_begin = static_cast<uint32_t>(m_out.size());
        if (m_special) {
          // 1.
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          // 2.
          begin_query();
          state = State::kQuery;
        } else if (c == '#') {
          // 3.
          begin_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          // 4.
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath: {
        if (!m_in_segment) {
          // Whole segments that need no decision (no byte to encode, no '.' or '%' that could
          // make a dot segment, no '\' of a special URL, not a file path with its drive letters)
          // are copied at once with the slashes between them: each would only be appended.
          if (!is_file()) {
            const auto& run_stops = kSegmentRunStops[m_special];
            const char* in = m_in.data();
            ptrdiff_t run_end = pointer;
            while (run_end < size && !run_stops[static_cast<unsigned char>(in[run_end])]) ++run_end;
            ptrdiff_t last_slash = run_end - 1;
            while (last_slash >= pointer && in[last_slash] != '/') --last_slash;
            if (last_slash >= pointer) {
              // Through the slash that starts the last of them, with the slash before the first
              // one where the input has it there.
              const ptrdiff_t from = pointer > 0 && in[pointer - 1] == '/' ? pointer - 1 : pointer;
              if (from == pointer) m_out += '/';
              m_out.append(in + from, static_cast<size_t>(last_slash + 1 - from));
              m_segment_start = m_out.size() - 1;
              m_in_segment = true;
              pointer = last_slash + 1;
            }
          }
          if (!m_in_segment) {
            m_segment_start = m_out.size();
            m_out += '/';
            m_in_segment = true;
          }
        }
        // 2. Percent-encode code points into buffer up to the end of the segment.
        const auto& delimiters = kPathDelimiters[m_special];
        const auto& stops = kPathStops[m_special];
        while (pointer < size) {
          const ptrdiff_t run = pointer;
          unsigned char b = 0;
          // Four bytes a step while no stop is among them, then byte by byte.
          const char* in = m_in.data();
          while (pointer + 4 <= size && !(stops[static_cast<unsigned char>(in[pointer])] |
                                          stops[static_cast<unsigned char>(in[pointer + 1])] |
                                          stops[static_cast<unsigned char>(in[pointer + 2])] |
                                          stops[static_cast<unsigned char>(in[pointer + 3])])) {
            pointer += 4;
          }
          while (pointer < size) {
            b = static_cast<unsigned char>(m_in[pointer]);
            if (stops[b]) break;
            ++pointer;
          }
          m_out.append(m_in.data() + run, static_cast<size_t>(pointer - run));
          if (pointer == size || delimiters[b]) break;
          append_percent_encoded_byte(m_out, b);
          ++pointer;
        }
        // 1. The segment ends at c.
        const int end = pointer < size ? static_cast<unsigned char>(m_in[pointer]) : kEof;
        const bool slash = end == '/' || (m_special && end == '\\');
        const std::string_view buffer(m_out.data() + m_segment_start + 1,
                                      m_out.size() - m_segment_start - 1);
        if (is_double_dot_segment(buffer)) {
          // 1.2. Drop the segment and its parent; a final ".." leaves an empty segment.
          m_out.resize(m_segment_start);
          shorten_path();
          if (!slash) m_out += '/';
        } else if (is_single_dot_segment(buffer)) {
          // 1.3.
          m_out.resize(m_segment_start);
          if (!slash) m_out += '/';
        } else if (is_file() && m_segment_start == m_url.m_path_begin &&
                   is_windows_drive_letter(buffer)) {
          // 1.4.1. The first segment of a file path may be a drive letter: "C|" becomes "C:".
          m_out[m_segment_start + 2] = ':';
        }
        m_in_segment = false;
        if (end == '?') {
          // 1.6.
          begin_query();
          state = State::kQuery;
        } else if (end == '#') {
          // 1.7.
          begin_fragment();
          state = State::kFragment;
        }
        break;
      }

      case State::kOpaquePath:
        while (pointer < size) {
          const auto b = static_cast<unsigned char>(m_in[pointer]);
          if (b == '?') {
            // 1.
            begin_query();
            state = State::kQuery;
            break;
          }
          if (b == '#') {
            // 2.
            begin_fragment();
            state = State::kFragment;
            break;
          }
          if (b == ' ') {
            // 3. A space before a query or fragment is encoded, so that it survives.
            if (remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#')) {
              m_out += "%20";
            } else {
              m_out += ' ';
            }
          } else if (in_encode_set(b, kC0ControlSet)) {
            // 4.
            append_percent_encoded_byte(m_out, b);
          } else {
            m_out += static_cast<char>(b);
          }
          ++pointer;
        }
        break;

      case State::kQuery: {
        // 2. Up to '#' or the end, encoded with the (special-)query percent-encode set.
        size_t end = m_in.find('#', static_cast<size_t>(pointer));
        if (end == std::string_view::npos) end = m_in.size();
        append_percent_encoded(
            m_out, m_in.substr(static_cast<size_t>(pointer), end - static_cast<size_t>(pointer)),
            m_special ? kSpecialQuerySet : kQuerySet);
        pointer = static_cast<ptrdiff_t>(end);
        if (pointer < size) {
          begin_fragment();
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        append_percent_encoded(m_out, m_in.substr(static_cast<size_t>(pointer)), kFragmentSet);
        pointer = size;
        break;
    }
    if (pointer >= size) break;
  }
  finish();
  return nullptr;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > kMaxInputSize ||
      (base != nullptr && base->m_href.size() > UINT32_MAX - 3 * kMaxInputSize - 16)) {
    return fail(std::string(url_errors::kTooLong));
  }
  std::string storage;
  input = preprocess(input, storage);
  Url url;
  if (const char* error = UrlParser(input, base, url).run()) return fail(error);
  return url;
}

Url::SchemeType Url::scheme_type_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeType::kWs;
      break;
    case 3:
      if (scheme == "wss") return SchemeType::kWss;
      if (scheme == "ftp") return SchemeType::kFtp;
      break;
    case 4:
      if (scheme == "http") return SchemeType::kHttp;
      if (scheme == "file") return SchemeType::kFile;
      break;
    case 5:
      if (scheme == "https") return SchemeType::kHttps;
      break;
    default:
      break;
  }
  return SchemeType::kNotSpecial;
}

std::optional<uint16_t> Url::default_port(SchemeType type) {
  switch (type) {
    case SchemeType::kHttp:
    case SchemeType::kWs:
      return 80;
    case SchemeType::kHttps:
    case SchemeType::kWss:
      return 443;
    case SchemeType::kFtp:
      return 21;
    case SchemeType::kFile:
    case SchemeType::kNotSpecial:
      break;
  }
  return std::nullopt;
}

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  return default_port(scheme_type_of(scheme));
}

uint32_t Url::authority_end() const {
  return m_host_kind == HostKind::kNone ? m_scheme_end + 1 : m_path_begin;
}

uint32_t Url::path_end() const {
  if (m_query_begin != kAbsent) return m_query_begin;
  if (m_fragment_begin != kAbsent) return m_fragment_begin;
  return static_cast<uint32_t>(m_href.size());
}

uint32_t Url::query_end() const {
  return m_fragment_begin != kAbsent ? m_fragment_begin : static_cast<uint32_t>(m_href.size());
}

std::string Url::serialize(bool exclude_fragment) const {
  if (exclude_fragment && m_fragment_begin != kAbsent) return m_href.substr(0, m_fragment_begin);
  return m_href;
}

std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }

std::string_view Url::username() const {
  if (m_host_kind == HostKind::kNone) return {};
  return std::string_view(m_href).substr(m_scheme_end + 3, m_username_end - (m_scheme_end + 3));
}

std::string_view Url::password() const {
  if (m_host_kind == HostKind::kNone || m_username_end >= m_host_begin ||
      m_href[m_username_end] != ':') {
    return {};
  }
  return std::string_view(m_href).substr(m_username_end + 1, m_host_begin - m_username_end - 2);
}

bool Url::has_credentials() const { return !username().empty() || !password().empty(); }

std::string Url::host() const { return m_href.substr(m_host_begin, m_host_end - m_host_begin); }

std::string Url::host_with_port() const {
  return m_href.substr(m_host_begin, authority_end() - m_host_begin);
}

std::optional<uint16_t> Url::port() const {
  if (m_port == kNoPort) return std::nullopt;
  return static_cast<uint16_t>(m_port);
}

uint16_t Url::port_or_default() const {
  if (m_port != kNoPort) return static_cast<uint16_t>(m_port);
  return default_port(m_scheme_type).value_or(0);
}

std::string Url::pathname() const { return m_href.substr(m_path_begin, path_end() - m_path_begin); }

std::string Url::search() const {
  if (m_query_begin == kAbsent || query_end() - m_query_begin == 1) return {};
  return m_href.substr(m_query_begin, query_end() - m_query_begin);
}

std::string Url::hash() const {
  if (m_fragment_begin == kAbsent || m_href.size() - m_fragment_begin == 1) return {};
  return m_href.substr(m_fragment_begin);
}

std::optional<std::string_view> Url::query() const {
  if (m_query_begin == kAbsent) return std::nullopt;
  return std::string_view(m_href).substr(m_query_begin + 1, query_end() - m_query_begin - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (m_fragment_begin == kAbsent) return std::nullopt;
  return std::string_view(m_href).substr(m_fragment_begin + 1);
}

Url Url::without_fragment() const {
  Url copy = *this;
  if (copy.m_fragment_begin != kAbsent) {
    copy.m_href.resize(copy.m_fragment_begin);
    copy.m_fragment_begin = kAbsent;
  }
  return copy;
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const {
  switch (m_scheme_type) {
    case SchemeType::kHttp:
    case SchemeType::kHttps:
    case SchemeType::kWs:
    case SchemeType::kWss:
    case SchemeType::kFtp:
      return Origin{false, std::string(scheme()), host(), port()};
    case SchemeType::kFile:
      // Left to the implementation; an opaque origin keeps local files apart from each other.
      return Origin{};
    case SchemeType::kNotSpecial:
      break;
  }
  if (scheme() == "blob") {
    // The origin of the URL in the path, for http and https ones.
    const auto inner = Url::parse(pathname());
    if (inner &&
        (inner->m_scheme_type == SchemeType::kHttp || inner->m_scheme_type == SchemeType::kHttps)) {
      return inner->origin();
    }
  }
  return Origin{};
}

bool Origin::operator==(const Origin& other) const {
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host &&
         port.value_or(Url::default_port(scheme).value_or(0)) ==
             other.port.value_or(Url::default_port(other.scheme).value_or(0));
}

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out += ':';
    append_decimal(out, *port);
  }
  return out;
}

}  // namespace palomire

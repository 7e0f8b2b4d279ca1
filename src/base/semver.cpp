// Semantic Versioning 2.0.0, https://semver.org/spec/v2.0.0.html: the backus-naur grammar of the
// standard's text, and the precedence rules of its item 11.
#include "base/semver.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace palomire {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  Result<SemVer> parse() {
    SemVer v;
    // <version core> ::= <major> "." <minor> "." <patch>
    auto major = numeric_identifier("major");
    if (!major) return std::unexpected(major.error());
    if (auto r = expect('.'); !r) return std::unexpected(r.error());
    auto minor = numeric_identifier("minor");
    if (!minor) return std::unexpected(minor.error());
    if (auto r = expect('.'); !r) return std::unexpected(r.error());
    auto patch = numeric_identifier("patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // "-" <pre-release>: dot-separated identifiers; numeric ones carry no leading zeros.
    if (peek('-')) {
      ++m_pos;
      auto ids = identifiers("pre-release", LeadingZeros::Refused);
      if (!ids) return std::unexpected(ids.error());
      v.pre_release = std::move(*ids);
    }
    // "+" <build>: dot-separated identifiers; digits only may have leading zeros.
    if (peek('+')) {
      ++m_pos;
      auto ids = identifiers("build metadata", LeadingZeros::Allowed);
      if (!ids) return std::unexpected(ids.error());
      v.build = std::move(*ids);
    }
    if (m_pos != m_text.size()) return unexpected_here();
    return v;
  }

 private:
  enum class LeadingZeros { Refused, Allowed };

  bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

  std::unexpected<Error> unexpected_here() const {
    if (m_pos >= m_text.size()) return fail(fmt::format("unexpected end of version {}", quoted()));
    return fail(fmt::format("unexpected character '{}' at offset {} in version {}", m_text[m_pos],
                            m_pos, quoted()));
  }
  std::string quoted() const { return fmt::format("\"{}\"", m_text); }

  Result<void> expect(char c) {
    if (!peek(c)) return unexpected_here();
    ++m_pos;
    return ok();
  }

  // <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
  Result<std::uint64_t> numeric_identifier(std::string_view part) {
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && is_digit(m_text[m_pos])) ++m_pos;
    if (m_pos == start) return unexpected_here();
    std::string_view digits = m_text.substr(start, m_pos - start);
    if (digits.size() > 1 && digits[0] == '0')
      return fail(fmt::format("invalid leading zero in {} version number in {}", part, quoted()));
    std::uint64_t value = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - d) / 10)
        return fail(fmt::format("{} version number is too large in {}", part, quoted()));
      value = value * 10 + d;
    }
    return value;
  }

  Result<std::vector<std::string>> identifiers(std::string_view part, LeadingZeros zeros) {
    std::vector<std::string> ids;
    while (true) {
      const std::size_t start = m_pos;
      while (m_pos < m_text.size() && is_identifier_character(m_text[m_pos])) ++m_pos;
      if (m_pos == start)
        return fail(fmt::format("empty identifier segment in {} of {}", part, quoted()));
      std::string_view id = m_text.substr(start, m_pos - start);
      if (zeros == LeadingZeros::Refused && is_numeric(id) && id.size() > 1 && id[0] == '0')
        return fail(
            fmt::format("invalid leading zero in {} identifier {} of {}", part, id, quoted()));
      ids.emplace_back(id);
      if (!peek('.')) break;
      ++m_pos;
    }
    return ids;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

// Item 11.4: numeric identifiers compare numerically, alphanumeric ones in ASCII order, numeric
// ranks below alphanumeric. Numeric texts may be longer than 64 bits (build metadata), so they are
// compared by length after stripping leading zeros, then by digits.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = a_digits.size() <=> b_digits.size(); c != 0) return c;
    if (auto c = a_digits.compare(b_digits) <=> 0; c != 0) return c;
    return a.size() <=> b.size();  // "1" before "01": only build metadata can hold such a pair
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Item 11.4.4: a larger set of identifiers ranks higher when all the preceding ones are equal.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  // Item 11.2: major, minor and patch, numerically.
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Item 11.3: a pre-release version ranks below the release.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // Item 10 leaves build metadata out of precedence; it only breaks the tie, none first.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).parse(); }

}  // namespace palomire

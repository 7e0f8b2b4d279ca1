// URL parsing, serialisation and origins after the URL Standard (https://url.spec.whatwg.org/).
// Every decision about addresses in the program goes through this one parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

// The origin of a URL: a (scheme, host, port) tuple for http, https, ws, wss and ftp URLs (and for
// blob URLs wrapping one of http or https), an opaque origin for every other URL.
struct Origin {
  bool opaque = true;
  std::string scheme;  // without ':'
  std::string host;    // serialized host
  std::optional<uint16_t> port;

  // Same scheme, host and port, where a missing port stands for the scheme's default port.
  // An opaque origin equals no origin, itself included: we cannot tell two opaque origins apart,
  // so treating them as equal would merge unrelated documents.
  bool operator==(const Origin& other) const;
  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
};

// A parsed URL. It keeps its serialisation in one string and the components as views into it, so
// that href() and the component getters cost no parsing.
class Url {
 public:
  // The basic URL parser without state override, with UTF-8 as the encoding. Input bytes that are
  // not valid UTF-8 are read as U+FFFD, as a UTF-8 decoder would. On failure the error text is
  // one of the texts of url_errors below. Safe to call from any thread.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation, with the fragment.
  const std::string& href() const { return m_href; }
  std::string serialize(bool exclude_fragment = false) const;

  std::string_view scheme() const;  // without ':'
  std::string_view username() const;
  std::string_view password() const;
  // The serialized host (the `hostname` of the web API: no port), empty when there is none.
  std::string host() const;
  // The host followed by ":port" when the URL has a port (the `host` of the web API).
  std::string host_with_port() const;
  std::optional<uint16_t> port() const;
  // The port, or the scheme's default port, or 0 when the scheme has none.
  uint16_t port_or_default() const;
  // Path, query and fragment as the web API shows them: "?query" and "#fragment", or "" when the
  // component is missing or empty.
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // The query and fragment without '?' / '#'; nullopt when missing.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  bool has_opaque_path() const { return m_opaque_path; }
  bool is_special() const { return m_scheme_type != SchemeType::kNotSpecial; }
  bool has_host() const { return m_host_kind != HostKind::kNone; }
  bool has_credentials() const;

  Origin origin() const;
  Url without_fragment() const;

  // URLs are equal when their serialisations are (the URL Standard's "equals").
  bool operator==(const Url& other) const { return m_href == other.m_href; }

  // The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21),
  // nullopt for every other scheme.
  static std::optional<uint16_t> default_port(std::string_view scheme);

 private:
  friend class UrlParser;
  enum class SchemeType : uint8_t { kNotSpecial, kHttp, kHttps, kWs, kWss, kFtp, kFile };
  enum class HostKind : uint8_t { kNone, kEmpty, kDomain, kIpv4, kIpv6, kOpaque };
  static constexpr uint32_t kAbsent = UINT32_MAX;
  static constexpr uint32_t kNoPort = UINT32_MAX;

  Url() = default;
  static SchemeType scheme_type_of(std::string_view scheme);
  static std::optional<uint16_t> default_port(SchemeType type);
  // Where the authority ends: the path, or the "/." that keeps a host-less path starting with
  // "//" from reading as an authority.
  uint32_t authority_end() const;
  uint32_t path_end() const;
  uint32_t query_end() const;

  // "scheme:" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query]
  // ["#" fragment], with offsets into it.
  std::string m_href;
  uint32_t m_scheme_end = 0;    // index of ':'
  uint32_t m_username_end = 0;  // username is [m_scheme_end + 3, m_username_end)
  uint32_t m_host_begin = 0;    // password, if any, is [m_username_end + 1, m_host_begin - 1)
  uint32_t m_host_end = 0;
  uint32_t m_path_begin = 0;
  uint32_t m_query_begin = kAbsent;     // index of '?'
  uint32_t m_fragment_begin = kAbsent;  // index of '#'
  uint32_t m_port = kNoPort;
  SchemeType m_scheme_type = SchemeType::kNotSpecial;
  HostKind m_host_kind = HostKind::kNone;
  bool m_opaque_path = false;
};

// The error texts of Url::parse, for callers that quote or compare them.
namespace url_errors {
inline constexpr std::string_view kNoBase = "relative URL without a base";
inline constexpr std::string_view kOpaqueBase = "relative URL against a base with an opaque path";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kForbiddenHostCodePoint = "forbidden host code point";
inline constexpr std::string_view kForbiddenDomainCodePoint = "forbidden domain code point";
inline constexpr std::string_view kInvalidDomain = "invalid international domain name";
inline constexpr std::string_view kTooLong = "URL too long";
}  // namespace url_errors

}  // namespace palomire

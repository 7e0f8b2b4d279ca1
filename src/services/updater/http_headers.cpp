// The updater's HTTP header rules, low-speed rule, transfer caps and status texts, shared by the
// HTTP clients of both systems (libcurl on Linux, WinHTTP on Windows).
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <iterator>
#include <string>
#include <utility>

#include "services/updater/http_client.hpp"

namespace palomire::updater {
namespace {

// Takes an unsigned char so that bytes from 0x80 up stay positive; they match no range and no
// listed mark, and are refused. A space or a colon is refused as well.
bool is_token_character(unsigned char c) {
  // RFC 9110, section 5.6.2: tchar.
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal walks b for as many characters as a has and would
  // read past a shorter b. Only A to Z are folded, whatever the locale, so other bytes must match
  // exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The ends are treated differently: line breaks are removed only from the back, so a raw header
// line may be passed with its CR LF still on it. A string of blanks becomes an empty view. The
// result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// The name must be a non-empty token, while an empty value passes. Refusing CR and LF keeps a
// value from ending its own line and starting another header.
Result<void> validate_header(std::string_view name, std::string_view value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return is_token_character(c); }))
    return fail(std::string(kInvalidHeaderName));
  for (char ch : value) {
    // Where char is signed, a byte such as 0xE9 would be negative and fail the 0x20 test; the cast
    // lets bytes from 0x80 up pass.
    const auto c = static_cast<unsigned char>(ch);
    const bool allowed = c == '\t' || (c >= 0x20 && c != 0x7F);
    if (!allowed) return fail(std::string(kInvalidHeaderValue));
  }
  return ok();
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return equals_ignoring_case(h.name, name); });
}

bool same_header_name(std::string_view a, std::string_view b) { return equals_ignoring_case(a, b); }

std::optional<HttpHeader> parse_header_line(std::string_view line) {
  // Only the first colon divides the line, so "Host: a:80" gives the name "Host" and the value
  // "a:80". A line with no colon, such as "HTTP/1.1 200 OK", is no header and gives nullopt.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HttpHeader{std::string(trim(line.substr(0, colon))),
                    std::string(trim(line.substr(colon + 1)))};
}

// Repeated headers are accepted when their numbers agree: "5" and "05" both give 5, while "5" and
// "6" give nullopt. Nullopt also stands for a missing or malformed header, so a caller can't tell
// these cases apart.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& h : headers) {
    if (!equals_ignoring_case(h.name, "content-length")) continue;
    const std::string_view digits = trim(h.value);
    // Nineteen digits give at most 9,999,999,999,999,999,999, which is below 2^64, so the
    // multiplication in the loop can't overflow. Leading zeros count towards the limit.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length && *length != value) return std::nullopt;
    length = value;
  }
  return length;
}

Result<void> check_body_length(const std::string& url, std::optional<std::uint64_t> expected,
                               std::uint64_t received) {
  // With no expected length there is nothing to compare, and any received count passes.
  if (expected && *expected != received)
    return fail(fmt::format("request to {} failed: the body held {} bytes, Content-Length said {}",
                            url, received, *expected));
  return ok();
}

// received is the running total for the transfer, not the bytes since the last call. The test is
// made once per span: with 100 bytes per second for 30 seconds, calls before second 30 return
// true, and the first call after that needs 3000 bytes more than the span began with.
bool LowSpeedWatch::keeps_up(Clock::time_point now, std::uint64_t received) {
  const auto span = std::chrono::seconds(m_rule.seconds);
  if (now - m_span_start < span) return true;
  // The first factor is widened to 64 bits before multiplying, so the product isn't computed in a
  // narrower type.
  const std::uint64_t needed = std::uint64_t{m_rule.bytes_per_second} * m_rule.seconds;
  if (received - m_span_bytes < needed) return false;
  // A passed test starts the next span here, so bytes from a fast span don't count towards a later
  // slow one. A failed test leaves both fields unchanged.
  m_span_start = now;
  m_span_bytes = received;
  return true;
}

Error too_slow_error(const std::string& url, LowSpeedRule rule) {
  return Error{fmt::format(
      "request to {} failed: the server sent less than {} bytes per second for {} seconds", url,
      rule.bytes_per_second, rule.seconds)};
}

Error ending_error(const std::string& url) {
  return Error{fmt::format("request to {} failed: the program is ending", url)};
}

Error too_many_to_host_error(const std::string& url, std::string_view host) {
  return Error{fmt::format(
      "request to {} failed: {} transfers to {} are open already, the most allowed to one host",
      url, kMaxTransfersPerHost, host)};
}

Error too_many_error(const std::string& url) {
  return Error{fmt::format(
      "request to {} failed: {} update transfers are open already, the most allowed at one time",
      url, kMaxOpenTransfers)};
}

namespace {
// Host names are compared without regard to ASCII case.
std::string host_key(std::string key) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}
}  // namespace

// Both limits are checked before either count changes, so a refused call leaves nothing to give
// back. A success must be matched by one give_back with the same host, in whatever letter case.
// When both limits are reached, the error names the host limit.
Result<void> TransferSlots::take(const std::string& url, const std::string& host) {
  std::string key = host_key(host);
  std::lock_guard lock(m_mutex);
  // A linear search is enough: entries exist only for hosts with open transfers, so there are no
  // more of them than kMaxOpenTransfers.
  auto it = std::find_if(m_per_host.begin(), m_per_host.end(),
                         [&](const auto& entry) { return entry.first == key; });
  if (it != m_per_host.end() && it->second >= kMaxTransfersPerHost)
    return std::unexpected(too_many_to_host_error(url, host));
  if (m_open >= kMaxOpenTransfers) return std::unexpected(too_many_error(url));
  ++m_open;
  if (it == m_per_host.end()) {
    m_per_host.emplace_back(std::move(key), 1);
  } else {
    ++it->second;
  }
  return ok();
}

void TransferSlots::give_back(const std::string& host) {
  std::string key = host_key(host);
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_per_host.begin(), m_per_host.end(),
                         [&](const auto& entry) { return entry.first == key; });
  // A host with no open transfer is ignored, before m_open is lowered, so the total stays equal to
  // the sum of the host counts.
  if (it == m_per_host.end()) return;
  --m_open;
  // The entry goes with its last transfer, which keeps the list from growing with the hosts
  // contacted.
  if (--it->second == 0) m_per_host.erase(it);
}

// Turns the callback form, http_start, into a blocking call. It must not run on the thread that
// has to deliver the callback, since future.get() would then wait for itself.
Result<HttpResponseHead> http_get(const HttpRequest& request, HttpReceiver& receiver) {
  // The promise is shared because the callback holds it too: it stays alive until set_value is
  // done, even if this function has already returned.
  auto answer = std::make_shared<std::promise<Result<HttpResponseHead>>>();
  auto future = answer->get_future();
  // The caller waits below, so its receiver outlives the transfer.
  std::shared_ptr<HttpReceiver> borrowed(std::shared_ptr<HttpReceiver>(), &receiver);
  auto started = http_start(request, std::move(borrowed), [answer](Result<HttpResponseHead> r) {
    answer->set_value(std::move(r));
  });
  if (!started) return std::unexpected(started.error());
  return future.get();
}

// When a header is repeated the last value wins, unlike content_length, which gives nullopt when
// values differ. A header present with an empty value gives an empty string, not nullopt.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& h : headers)
    if (equals_ignoring_case(h.name, name)) value = h.value;
  return value;
}

std::string_view http_reason_phrase(long status) {
  // The IANA HTTP status code registry (RFC 9110, section 15), in the order of the codes.
  using Phrase = std::pair<long, std::string_view>;
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  // The binary search below needs ascending codes; an entry added out of order stops the build
  // here.
  static_assert(std::ranges::is_sorted(kPhrases, {}, &Phrase::first));
  const auto* found = std::ranges::lower_bound(kPhrases, status, {}, &Phrase::first);
  // lower_bound gives the first code not below status, so 306 lands on 307 and must be compared
  // again, and 999 lands on the end, which must not be read. Both give an empty text.
  return found != std::end(kPhrases) && found->first == status ? found->second : "";
}

}  // namespace palomire::updater

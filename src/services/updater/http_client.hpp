// The updater's HTTP client (libcurl on Linux, WinHTTP on Windows): TLS verification always on, a
// few redirects (https only), per-request headers, whole-request timeout, a low-speed rule, proxy,
// and the body streamed chunk by chunk. Transfers run side by side, driven by the client's own
// thread, so that a slow server holds up nothing but its own transfer; caps on the transfers open
// at one time keep a page from opening connections without bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace palomire::updater {

inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// A header name is an RFC 9110 token; a value holds visible characters, obs-text, spaces and tabs
// (no line breaks, no other control characters). Fails with the two texts above.
Result<void> validate_header(std::string_view name, std::string_view value);
// Whether `headers` holds `name` (compared without regard to ASCII case).
bool has_header(const HttpHeaders& headers, std::string_view name);
// The value of the last header called `name`, if any.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name);
// Whether two header names are the same (ASCII case does not count).
bool same_header_name(std::string_view a, std::string_view b);
// A received "Name: value" line (white space and the line break around both trimmed), or
// nothing for a line without a colon.
std::optional<HttpHeader> parse_header_line(std::string_view line);
// From Content-Length; several headers must agree, or the length is unknown.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers);
// A whole body that is not as long as the response's Content-Length said is a failed request.
Result<void> check_body_length(const std::string& url, std::optional<std::uint64_t> expected,
                               std::uint64_t received);
// The registered reason phrase of a status code ("Not Found"), or "" for an unregistered one.
std::string_view http_reason_phrase(long status);

enum class AllowedSchemes { HttpsOnly, HttpAndHttps };

// A server that trickles (or says nothing at all) must not hold a worker until the whole-request
// bound: a transfer ends when fewer than `bytes_per_second * seconds` bytes arrived in a span of
// `seconds` (spans measured back to back from the start, waiting for the answer included).
struct LowSpeedRule {
  std::uint32_t bytes_per_second = 1024;
  std::uint32_t seconds = 30;
};

// Tells, from time to time, whether a transfer still keeps to its low-speed rule.
class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;
  LowSpeedWatch(LowSpeedRule rule, Clock::time_point start) : m_rule(rule), m_span_start(start) {}
  // `received`: every byte of the answer so far. False once a whole span fell short.
  bool keeps_up(Clock::time_point now, std::uint64_t received);

 private:
  LowSpeedRule m_rule;
  Clock::time_point m_span_start;
  std::uint64_t m_span_bytes = 0;
};

// "request to URL failed: the server sent less than N bytes per second for M seconds".
Error too_slow_error(const std::string& url, LowSpeedRule rule);
// "request to URL failed: the program is ending".
Error ending_error(const std::string& url);

struct HttpRequest {
  std::string url;
  HttpHeaders headers;                               // sent in this order, after the user agent
  std::optional<std::chrono::milliseconds> timeout;  // whole request, connection to last byte
  LowSpeedRule low_speed;                            // applies with or without a timeout
  // Set by another thread when the program ends: the transfer stops within about a second.
  const std::atomic<bool>* ending = nullptr;
  std::optional<std::string> proxy;  // proxy URL for this request
  std::string user_agent;            // always sent; a User-Agent in `headers` is dropped
  std::string ca_file;               // test builds: the only trusted authority
  AllowedSchemes schemes = AllowedSchemes::HttpsOnly;  // redirects always need https
  long max_redirects = 5;
};

struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // of the final response
  // From Content-Length; nullopt when it is absent or not a plain decimal number.
  std::optional<std::uint64_t> content_length;
};

enum class BodyFlow { Continue, Stop };

// Receives one response. Either callback may end the transfer with an error, which then is the
// error of http_get; Stop from on_head ends it without one.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // Once, before the first chunk (or when the response has no body, after it ended).
  virtual Result<BodyFlow> on_head(const HttpResponseHead& head) = 0;
  virtual Result<void> on_chunk(std::span<const std::uint8_t> chunk) = 0;
};

// At most this many transfers are open at one time to one host, and this many in all; one more
// fails at once with the texts of too_many_to_host_error and too_many_error.
inline constexpr std::size_t kMaxTransfersPerHost = 6;
inline constexpr std::size_t kMaxOpenTransfers = 16;
// "request to URL failed: 6 transfers to HOST are open already, the most allowed to one host".
Error too_many_to_host_error(const std::string& url, std::string_view host);
// "request to URL failed: 16 update transfers are open already, the most allowed at one time".
Error too_many_error(const std::string& url);

// Counts the open transfers against the caps above (shared by both systems' clients).
class TransferSlots {
 public:
  // Takes a place for a transfer to `host`, or fails with one of the texts above.
  Result<void> take(const std::string& url, const std::string& host);
  void give_back(const std::string& host);

 private:
  std::mutex m_mutex;
  std::size_t m_open = 0;
  std::vector<std::pair<std::string, std::size_t>> m_per_host;
};

using HttpCompletion = std::function<void(Result<HttpResponseHead>)>;

// Starts a GET request and returns at once. The receiver's callbacks and then `done` (exactly
// once) run on the client's thread, beside every other transfer: they must be quick, and hand
// anything slow to another thread. Fails at once, without calling `done`, when the caps are
// reached (or when the request cannot even start; called from a completion, such a request's
// failure reaches its `done` instead, since its start is finished on another thread). Network, TLS,
// timeout, low-speed and truncated-body failures reach `done` as a text that names the URL and the
// cause.
Result<void> http_start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                        HttpCompletion done);

// http_start, waiting for the end (any thread but the client's own).
Result<HttpResponseHead> http_get(const HttpRequest& request, HttpReceiver& receiver);

}  // namespace palomire::updater

// libcurl behind the updater's HTTP interface. One easy handle per request, so that concurrent
// checks and downloads never share state.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "services/updater/http_client.hpp"
#include "services/updater/proxy_lookup.hpp"

namespace palomire::updater {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class Transfer {
 public:
  Transfer(const HttpRequest& request, HttpReceiver& receiver)
      : m_request(request), m_receiver(receiver) {}

  Result<HttpResponseHead> run() {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
      return fail(fmt::format("request to {} failed: could not start libcurl", m_request.url));
    m_easy = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& h : m_request.headers) {
      if (same_header_name(h.name, "user-agent")) continue;
      // "Name:" alone would make libcurl drop the header; "Name;" sends it with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
      if (!extended) return fail(fmt::format("request to {} failed: out of memory", m_request.url));
      (void)header_list.release();
      header_list.reset(extended);
    }

    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = m_easy;
    curl_easy_setopt(c, CURLOPT_URL, m_request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                     m_request.schemes == AllowedSchemes::HttpsOnly ? "https" : "http,https");
    // A redirect may never leave TLS.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, m_request.max_redirects);
    // Certificate and host-name checks are never turned off.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!m_request.ca_file.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, m_request.ca_file.c_str());
      curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, m_request.ca_file.c_str());
    }
    if (m_request.proxy) {
      curl_easy_setopt(c, CURLOPT_PROXY, m_request.proxy->c_str());
    } else {
      // libcurl copies the texts it is given.
      const ProxyChoice proxy = proxy_for(m_request.url);
      curl_easy_setopt(c, CURLOPT_PROXY, proxy.url.c_str());
      if (!proxy.user.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
      }
      if (!proxy.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, m_request.user_agent.c_str());
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    if (m_request.timeout) {
      // A timeout of 0 ms means "no time at all", not libcurl's "no limit".
      // `long` is 32 bits on Windows: about 24 days is as long as a request may be given.
      const std::int64_t ms = std::clamp<std::int64_t>(m_request.timeout->count(), 1, INT32_MAX);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    // The low-speed rule is checked here rather than with libcurl's own options, so that it counts
    // the bytes of the answer's head too and ends with the same text on every system; so is the
    // program's end. libcurl calls the progress function about once a second even while nothing
    // arrives.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);

    const CURLcode code = curl_easy_perform(c);
    if (m_error) return std::unexpected(*m_error);
    if (m_stopped) return m_head;
    if (code != CURLE_OK) {
      std::string detail = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code);
      return fail(fmt::format("request to {} failed: {}", m_request.url, detail));
    }
    if (!m_head_delivered) {
      if (auto r = deliver_head(); !r) return std::unexpected(r.error());
      if (m_stopped) return m_head;
    }
    if (auto r = check_body_length(m_request.url, m_head.content_length, m_received); !r)
      return std::unexpected(r.error());
    return m_head;
  }

 private:
  Result<void> deliver_head() {
    m_head_delivered = true;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_head.status);
    m_head.headers = m_headers;
    m_head.content_length = content_length(m_head.headers);
    auto flow = m_receiver.on_head(m_head);
    if (!flow) {
      m_error = flow.error();
      return std::unexpected(flow.error());
    }
    if (*flow == BodyFlow::Stop) m_stopped = true;
    return ok();
  }

  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->m_request.ending && t->m_request.ending->load()) {
      t->m_error = ending_error(t->m_request.url);
      return 1;
    }
    if (t->m_low_speed.keeps_up(LowSpeedWatch::Clock::now(), t->m_answer_bytes)) return 0;
    t->m_error = too_slow_error(t->m_request.url, t->m_request.low_speed);
    return 1;
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    t->m_answer_bytes += line.size();
    if (line.starts_with("HTTP/")) {
      t->m_headers.clear();  // a new response: a redirect or an interim one came before
    } else if (auto header = parse_header_line(line)) {
      t->m_headers.push_back(std::move(*header));
    }
    return size * count;
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (!t->m_head_delivered) {
      if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
      if (t->m_stopped) return CURL_WRITEFUNC_ERROR;
    }
    t->m_received += length;
    t->m_answer_bytes += length;
    auto r = t->m_receiver.on_chunk(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    if (!r) {
      t->m_error = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  const HttpRequest& m_request;
  HttpReceiver& m_receiver;
  CURL* m_easy = nullptr;
  HttpHeaders m_headers;
  HttpResponseHead m_head;
  bool m_head_delivered = false;
  bool m_stopped = false;
  std::uint64_t m_received = 0;      // of the body
  std::uint64_t m_answer_bytes = 0;  // of the heads and the body, for the low-speed rule
  LowSpeedWatch m_low_speed{m_request.low_speed, LowSpeedWatch::Clock::now()};
  std::optional<Error> m_error;
};

}  // namespace

Result<HttpResponseHead> http_get(const HttpRequest& request, HttpReceiver& receiver) {
  return Transfer(request, receiver).run();
}

}  // namespace palomire::updater

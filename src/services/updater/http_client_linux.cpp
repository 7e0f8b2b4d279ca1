// libcurl behind the updater's HTTP interface: one easy handle per request, so that concurrent
// checks and downloads never share state, and one multi handle on one thread that drives them all
// side by side. The desktop program has it in a library of its own (http_client_library.hpp).
#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "services/updater/http_client.hpp"
#include "services/updater/http_client_library.hpp"
#include "services/updater/proxy_lookup.hpp"

namespace palomire::updater {
namespace {

std::atomic<ProxyLookup> g_proxy_lookup{&proxy_for};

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

// The host a request's URL names ("" when libcurl cannot read it; the request then fails).
std::string host_of(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return {};
  std::string host;
  char* text = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK && text)
    host = text;
  curl_free(text);
  curl_url_cleanup(parts);
  return host;
}

class Transfer {
 public:
  Transfer(HttpRequest request, std::shared_ptr<HttpReceiver> receiver, HttpCompletion done,
           std::string host)
      : m_request(std::move(request)),
        m_receiver_owner(std::move(receiver)),
        m_receiver(*m_receiver_owner),
        m_done(std::move(done)),
        m_host(std::move(host)) {}

  const std::string& host() const { return m_host; }
  CURL* easy() const { return m_easy_owner.get(); }

  // The easy handle with every option; fails when libcurl cannot even start it.
  Result<void> prepare() {
    global_init();
    m_easy_owner.reset(curl_easy_init());
    if (!m_easy_owner)
      return fail(fmt::format("request to {} failed: could not start libcurl", m_request.url));
    m_easy = m_easy_owner.get();

    std::unique_ptr<curl_slist, SlistDeleter>& header_list = m_header_list;
    for (const auto& h : m_request.headers) {
      if (same_header_name(h.name, "user-agent")) continue;
      // "Name:" alone would make libcurl drop the header; "Name;" sends it with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
      if (!extended) return fail(fmt::format("request to {} failed: out of memory", m_request.url));
      (void)header_list.release();
      header_list.reset(extended);
    }

    char* error_buffer = m_error_buffer;
    CURL* c = m_easy;
    curl_easy_setopt(c, CURLOPT_PRIVATE, this);
    // A connection of its own, closed at the end, as each transfer had with a handle of its own:
    // the multi handle would otherwise keep connections open and hand them to later transfers.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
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
      const ProxyChoice proxy = g_proxy_lookup.load()(m_request.url);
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
    // The low-speed rule is checked by the transfer thread (keeps_bounds) rather than with
    // libcurl's own options, so that it counts the bytes of the answer's head too and ends with
    // the same text on every system; so is the program's end.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);

    return ok();
  }

  // Whether the transfer still keeps to its low-speed rule and the program is not ending; once it
  // does not, the error is kept and the caller ends the transfer.
  bool keeps_bounds(LowSpeedWatch::Clock::time_point now) {
    if (m_request.ending && m_request.ending->load()) {
      m_error = ending_error(m_request.url);
      return false;
    }
    if (m_low_speed.keeps_up(now, m_answer_bytes)) return true;
    m_error = too_slow_error(m_request.url, m_request.low_speed);
    return false;
  }

  // The transfer could not even start: the completion gets why.
  void fail_at_start(const Error& error) { m_done(std::unexpected(error)); }

  // The transfer has ended with `code`: its result goes to the completion.
  void finish(CURLcode code) {
    auto result = outcome(code);
    // The easy handle goes before the completion runs: nothing of the transfer stays open.
    m_easy_owner.reset();
    m_easy = nullptr;
    m_done(std::move(result));
  }

 private:
  Result<HttpResponseHead> outcome(CURLcode code) {
    const char* error_buffer = m_error_buffer;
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

  HttpRequest m_request;
  std::shared_ptr<HttpReceiver> m_receiver_owner;
  HttpReceiver& m_receiver;
  HttpCompletion m_done;
  std::string m_host;
  std::unique_ptr<CURL, EasyDeleter> m_easy_owner;
  std::unique_ptr<curl_slist, SlistDeleter> m_header_list;
  char m_error_buffer[CURL_ERROR_SIZE] = {};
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

// The one thread that drives every transfer through one multi handle. Made on first use and
// never destroyed: a transfer still open when the process ends is dropped with it, and the
// services stop theirs (`ending`) before that.
class TransferThread {
 public:
  static TransferThread& get() {
    static auto* const kThread = new TransferThread();  // NOLINT(cppcoreguidelines-owning-memory)
    return *kThread;
  }

  Result<void> start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                     HttpCompletion done) {
    std::string host = host_of(request.url);
    const std::string url = request.url;
    if (auto taken = m_slots.take(url, host); !taken) return taken;
    auto transfer = std::make_unique<Transfer>(std::move(request), std::move(receiver),
                                               std::move(done), std::move(host));
    if (std::this_thread::get_id() != m_thread_id) return hand_over(transfer);
    // A completion that starts the next request (a check's next endpoint): the proxy lookup in
    // prepare() may wait for the desktop's resolver, which must not hold up the other transfers.
    std::thread([this, transfer = std::move(transfer)]() mutable {
      if (auto handed = hand_over(transfer); !handed) transfer->fail_at_start(handed.error());
    }).detach();
    return ok();
  }

 private:
  // How often the low-speed rule and the program's end are looked at while nothing arrives.
  static constexpr int kCheckEveryMs = 200;

  TransferThread() : m_multi(curl_multi_init()) {
    global_init();
    std::thread thread([this] {
      ::pthread_setname_np(::pthread_self(), "palomire-http");
      run();
    });
    m_thread_id = thread.get_id();
    thread.detach();
  }

  void run() {
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        for (auto& transfer : m_incoming) {
          curl_multi_add_handle(m_multi, transfer->easy());
          m_running.push_back(std::move(transfer));
        }
        m_incoming.clear();
      }
      int still_running = 0;
      curl_multi_perform(m_multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        end(message->easy_handle, message->data.result);
      }
      const auto now = LowSpeedWatch::Clock::now();
      std::vector<CURL*> out_of_bounds;
      for (auto& transfer : m_running)
        if (!transfer->keeps_bounds(now)) out_of_bounds.push_back(transfer->easy());
      for (CURL* easy : out_of_bounds) end(easy, CURLE_ABORTED_BY_CALLBACK);
      curl_multi_poll(m_multi, nullptr, 0, kCheckEveryMs, nullptr);
    }
  }

  void end(CURL* easy, CURLcode code) {
    auto it = std::find_if(m_running.begin(), m_running.end(),
                           [&](const auto& transfer) { return transfer->easy() == easy; });
    if (it == m_running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(*it);
    m_running.erase(it);
    curl_multi_remove_handle(m_multi, easy);
    // The place is free before the completion runs, so that it may start the next request.
    m_slots.give_back(transfer->host());
    transfer->finish(code);
  }

  // Prepares a transfer and gives it to the thread; a failure gives its place back and leaves
  // the transfer with the caller.
  Result<void> hand_over(std::unique_ptr<Transfer>& transfer) {
    if (auto prepared = transfer->prepare(); !prepared) {
      m_slots.give_back(transfer->host());
      return prepared;
    }
    {
      std::lock_guard lock(m_mutex);
      m_incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(m_multi);
    return ok();
  }

  CURLM* m_multi;
  std::thread::id m_thread_id;
  TransferSlots m_slots;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Transfer>> m_incoming;
  std::list<std::unique_ptr<Transfer>> m_running;  // this thread's alone
};

// The client's thread starts with its first transfer.
class CurlHttpClient final : public HttpClient {
 public:
  Result<void> start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                     HttpCompletion done) override {
    return TransferThread::get().start(std::move(request), std::move(receiver), std::move(done));
  }
};

}  // namespace

HttpClient& curl_http_client() {
  static auto* const kClient = new CurlHttpClient();  // NOLINT(cppcoreguidelines-owning-memory)
  return *kClient;
}

void use_proxy_lookup(ProxyLookup lookup) { g_proxy_lookup.store(lookup); }

namespace {

// The log records of a loaded library go to its host's log.
class HostLog final : public LogSink {
 public:
  explicit HostLog(decltype(PalomireHttpHost::log_record) record) : m_record(record) {}
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    m_record(level, target, message);
  }

 private:
  decltype(PalomireHttpHost::log_record) m_record;
};

void use_host(const PalomireHttpHost* host) {
  use_proxy_lookup(host->proxy_for);
  set_log_sink(std::make_shared<HostLog>(host->log_record));
}

}  // namespace

const PalomireHttpClientEntry& curl_http_entry() {
  static const PalomireHttpClientEntry kEntry{kPalomireHttpClientVersion, &curl_http_client(),
                                              &extract_zip_with_libzip, &use_host};
  return kEntry;
}

}  // namespace palomire::updater

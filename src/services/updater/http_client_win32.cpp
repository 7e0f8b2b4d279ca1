// The updater's HTTP client on Windows, over WinHTTP (libcurl has no mingw build here): TLS 1.2 or
// later with the system's certificate checks, redirects that never leave TLS, per-request headers,
// a whole-request deadline, the low-speed rule, a proxy, the body streamed chunk by chunk. Test
// builds name one certificate authority (`ca_file`) that alone vouches for the server.
#include <windows.h>
// after windows.h
#include <fmt/format.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/wide_text.hpp"
#include "services/updater/http_client.hpp"

namespace palomire::updater {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own error texts live in winhttp.dll.
std::string error_text(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address into
  // `buffer`, which is why the pointer's own address is passed under a cast. The block must go
  // back through LocalFree.
  wchar_t* buffer = nullptr;
  // The module's message table is searched first, then the system's, so WinHTTP codes and ordinary
  // Windows codes both find a text. IGNORE_INSERTS is needed because no arguments are supplied for
  // placeholders in a message.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length && buffer ? narrow(std::wstring_view(buffer, length))
                                      : fmt::format("WinHTTP error {}", code);
  if (buffer) LocalFree(buffer);
  // System messages normally end in a line break, which would split the one-line error texts that
  // failure() builds around this one.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Owns one WinHTTP handle and closes it at scope end. Copying is deleted because two owners would
// close the same handle twice. A null handle is allowed, so callers test `handle` right after
// construction.
struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// The final response's header lines (WINHTTP_QUERY_RAW_HEADERS_CRLF starts with the status line).
HttpHeaders parse_headers(std::string_view raw) {
  // Each line is cut at '\n' and the '\r' left behind is trimmed by parse_header_line. For
  // "HTTP/1.1 200 OK\r\nETag: x\r\n\r\n" the first line is skipped, the second gives ETag with
  // "x", and the blank line has no colon and so adds nothing.
  HttpHeaders headers;
  bool first = true;
  while (!raw.empty()) {
    const auto end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    // A last line without a line break leaves `raw` empty, which ends the loop.
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (first) {
      first = false;
      continue;
    }
    if (auto header = parse_header_line(line)) headers.push_back(std::move(*header));
  }
  return headers;
}

// Whether the certificate's subject alternative names hold `host`: a DNS name compared without
// regard to case, or an IPv4 address in dotted form.
bool names_host(PCCERT_CONTEXT certificate, const std::wstring& host) {
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                        certificate->pCertInfo->rgExtension);
  // Without the extension the answer is no; the certificate's common name is not consulted.
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the decoded structure as one block, so the
  // single LocalFree below releases all entries and their strings. Entries must not be used after
  // it.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      // The whole name is compared, so a wildcard entry such as "*.example.org" does not match
      // "a.example.org".
      found = _wcsicmp(entry.pwszDNSName, host.c_str()) == 0;
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4) {
      const BYTE* a = entry.IPAddress.pbData;
      found = host == std::to_wstring(a[0]) + L"." + std::to_wstring(a[1]) + L"." +
                          std::to_wstring(a[2]) + L"." + std::to_wstring(a[3]);
    }
  }
  LocalFree(names);
  return found;
}

// Test builds: the server's certificate must be issued by the authority in `ca_file` (a PEM file),
// be valid now and name `host` (checked here: not every WinHTTP matches IP address names).
Result<void> vouched_by(HINTERNET request, const std::string& ca_file, const std::wstring& host) {
  std::ifstream in(std::filesystem::path(widen(ca_file)), std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  // The first conversion only asks for the decoded size, the second fills a buffer of that size.
  // An absent or empty file stops here, before any certificate is built.
  DWORD size = 0;
  if (text.empty() ||
      !CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr))
    return fail("the test certificate authority " + ca_file + " cannot be read");
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  PCCERT_CONTEXT authority =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!authority) return fail("the test certificate authority " + ca_file + " cannot be read");
  PCCERT_CONTEXT server = nullptr;
  DWORD length = sizeof(server);
  // The query hands out a certificate context that this function must free. It needs a request
  // whose TLS handshake is done, so run() calls vouched_by only after WinHttpSendRequest.
  const bool have_server =
      WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &length) && server;
  bool trusted = false;
  if (have_server) {
    // All four conditions must hold, cheapest first: the issuer name equals the authority's
    // subject, the signature verifies with the authority's key, the current time is within the
    // validity period (0 means inside it), and the host is named. The authority must have signed
    // the server's certificate directly; no intermediate is looked up.
    trusted = CertCompareCertificateName(X509_ASN_ENCODING, &server->pCertInfo->Issuer,
                                         &authority->pCertInfo->Subject) &&
              CryptVerifyCertificateSignatureEx(
                  0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                  const_cast<CERT_CONTEXT*>(server), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                  const_cast<CERT_CONTEXT*>(authority), 0, nullptr) &&
              CertVerifyTimeValidity(nullptr, server->pCertInfo) == 0 && names_host(server, host);
    CertFreeCertificateContext(server);
  }
  CertFreeCertificateContext(authority);
  if (!trusted) return fail("the server's certificate is not issued by the test authority");
  return ok();
}

// The host a request's URL names ("" when WinHTTP cannot read it; the request then fails).
std::string host_of(const std::string& url) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts) || !parts.lpszHostName) return {};
  return narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
}

TransferSlots& transfer_slots() {
  static auto* const kSlots = new TransferSlots();  // NOLINT(cppcoreguidelines-owning-memory)
  return *kSlots;
}

class Transfer;

// Every open transfer, kept alive until WinHTTP has closed its request handle, and the one thread
// that looks at their bounds (whole-request deadline, low-speed rule, the program's end) while
// WinHTTP's own threads carry their callbacks.
class OpenTransfers {
 public:
  static OpenTransfers& get() {
    static auto* const kOpen = new OpenTransfers();  // NOLINT(cppcoreguidelines-owning-memory)
    return *kOpen;
  }
  void add(std::shared_ptr<Transfer> transfer);
  void remove(const Transfer* transfer);

 private:
  static constexpr auto kCheckEvery = std::chrono::milliseconds(200);
  OpenTransfers() {
    std::thread([this] { watch(); }).detach();
  }
  void watch();

  std::mutex m_mutex;
  std::vector<std::shared_ptr<Transfer>> m_open;
};

// One request in WinHTTP's asynchronous mode: each step is started from the callback of the one
// before (send, answer, then one read after another), so that no thread waits for the server.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(HttpRequest request, std::shared_ptr<HttpReceiver> receiver, HttpCompletion done,
           std::string host)
      : m_request(std::move(request)),
        m_receiver_owner(std::move(receiver)),
        m_receiver(*m_receiver_owner),
        m_done(std::move(done)),
        m_host(std::move(host)) {}

  // Opens the handles and sends the request; a failure before the request is sent comes back
  // here, every later outcome goes to the completion.
  Result<void> begin() {
    if (m_request.timeout) m_deadline = Clock::now() + *m_request.timeout;
    const std::wstring url = widen(m_request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
      return std::unexpected(failure("the URL is not understood").error());
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure &&
        (parts.nScheme != INTERNET_SCHEME_HTTP || m_request.schemes == AllowedSchemes::HttpsOnly))
      return fail(fmt::format("request to {} failed: the scheme is not allowed", m_request.url));
    m_wide_host.assign(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = widen(m_request.user_agent);
    const std::wstring proxy = m_request.proxy ? widen(*m_request.proxy) : std::wstring();
    m_session = WinHttpOpen(
        agent.c_str(),
        m_request.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
        m_request.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC);
    if (!m_session) return std::unexpected(failure("could not start WinHTTP").error());
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    if (!WinHttpSetOption(m_session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(m_session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    // A stalled server must not hold a transfer for ever, with or without a whole-request
    // deadline: waiting longer than the low-speed span for any byte breaks the low-speed rule.
    const int span_ms =
        m_request.low_speed.seconds > 0
            ? static_cast<int>(
                  std::min<std::uint32_t>(m_request.low_speed.seconds, INT32_MAX / 1000) * 1000)
            : 60'000;
    WinHttpSetTimeouts(m_session, phase_timeout(30'000), phase_timeout(30'000),
                       phase_timeout(span_ms), phase_timeout(span_ms));

    m_connection = WinHttpConnect(m_session, m_wide_host.c_str(), parts.nPort, 0);
    if (!m_connection) return std::unexpected(failure("could not connect").error());
    m_handle = WinHttpOpenRequest(m_connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!m_handle) return std::unexpected(failure("could not open the request").error());
    // A redirect may never leave TLS; a plain-HTTP request is not redirected at all.
    DWORD policy = secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(m_handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    DWORD redirects = static_cast<DWORD>(std::max<long>(m_request.max_redirects, 0));
    WinHttpSetOption(m_handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof(redirects));
    if (!m_request.ca_file.empty()) {
      // The system does not know the test authority; vouched_by checks the certificate and its
      // names instead.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      WinHttpSetOption(m_handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }
    for (const auto& h : m_request.headers) {
      if (same_header_name(h.name, "user-agent")) continue;
      const std::wstring line = widen(h.name + ": " + h.value);
      if (!WinHttpAddRequestHeaders(m_handle, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
        return std::unexpected(failure("could not add a request header").error());
    }
    // The callbacks find the transfer by this value from now on, the handle's closing included.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(m_handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    if (WinHttpSetStatusCallback(
            m_handle, &Transfer::status_callback,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return std::unexpected(failure("could not watch the request").error());
    m_buffer.resize(256 * 1024);
    OpenTransfers::get().add(shared_from_this());
    std::lock_guard lock(m_mutex);
    if (!WinHttpSendRequest(m_handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, context)) {
      auto error = failure();
      m_ended = true;
      close_handles();
      return std::unexpected(error.error());
    }
    return ok();
  }

  // From the watching thread: ends the transfer once one of its bounds is broken.
  void check_bounds(Clock::time_point now) {
    std::optional<Result<HttpResponseHead>> outcome;
    {
      std::lock_guard lock(m_mutex);
      if (m_ended) return;
      if (m_deadline && now >= *m_deadline) {
        outcome = timed_out();
      } else if (m_request.ending && m_request.ending->load()) {
        outcome = std::unexpected(ending_error(m_request.url));
      } else if (!m_low_speed.keeps_up(now, m_received)) {
        outcome = too_slow();
      }
      if (outcome) m_ended = true;
    }
    if (outcome) complete(std::move(*outcome));
  }

  const std::string& host() const { return m_host; }

  // Before begin() handed the transfer to WinHTTP: closes what it opened.
  void abandon() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    close_handles();
  }

 private:
  static void CALLBACK status_callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                       DWORD length) {
    auto* self = reinterpret_cast<Transfer*>(context);
    if (!self) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      OpenTransfers::get().remove(self);
      return;
    }
    self->on_status(status, info, length);
  }

  void on_status(DWORD status, LPVOID info, DWORD length) {
    std::optional<Result<HttpResponseHead>> outcome;
    {
      std::lock_guard lock(m_mutex);
      if (m_ended) return;
      outcome = step(status, info, length);
      if (outcome) m_ended = true;
    }
    if (outcome) complete(std::move(*outcome));
  }

  // One callback's work: nullopt while the transfer goes on.
  std::optional<Result<HttpResponseHead>> step(DWORD status, LPVOID info, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        m_awaiting_answer = true;
        if (!m_request.ca_file.empty()) {
          if (auto r = vouched_by(m_handle, m_request.ca_file, m_wide_host); !r)
            return fail(fmt::format("request to {} failed: {}", m_request.url, r.error_text()));
        }
        if (!WinHttpReceiveResponse(m_handle, nullptr)) return failure();
        return std::nullopt;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        return on_headers();
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        return on_read(length);
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        return failure_of(result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, nullptr);
      }
      default:
        return std::nullopt;
    }
  }

  std::optional<Result<HttpResponseHead>> on_headers() {
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(m_handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    m_head.status = static_cast<long>(status);
    size = 0;
    WinHttpQueryHeaders(m_handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (size &&
        WinHttpQueryHeaders(m_handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      m_head.headers = parse_headers(narrow(raw));
    }
    m_head.content_length = content_length(m_head.headers);
    auto flow = m_receiver.on_head(m_head);
    if (!flow) return std::unexpected(flow.error());
    if (*flow == BodyFlow::Stop) return m_head;
    return read_next();
  }

  std::optional<Result<HttpResponseHead>> on_read(DWORD length) {
    if (length == 0) {
      if (auto r = check_body_length(m_request.url, m_head.content_length, m_received); !r)
        return std::unexpected(r.error());
      return m_head;
    }
    m_received += length;
    if (auto r = m_receiver.on_chunk(std::span<const std::uint8_t>(m_buffer.data(), length)); !r)
      return std::unexpected(r.error());
    return read_next();
  }

  // Asks for the next piece of the body. WinHTTP may answer within the call, on this thread
  // (the lock is recursive for that); the depth is bounded, since each read waits for data that
  // only the network brings.
  std::optional<Result<HttpResponseHead>> read_next() {
    if (!WinHttpReadData(m_handle, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), nullptr))
      return failure();
    return std::nullopt;
  }

  // The end, once: the handles go, the place is given back, the completion runs.
  void complete(Result<HttpResponseHead> outcome) {
    auto keep = shared_from_this();
    // Closed outside the lock: a callback that WinHTTP is delivering meanwhile finds the transfer
    // ended and touches no handle.
    std::array<HINTERNET, 3> handles{};
    {
      std::lock_guard lock(m_mutex);
      handles = {std::exchange(m_handle, nullptr), std::exchange(m_connection, nullptr),
                 std::exchange(m_session, nullptr)};
    }
    for (HINTERNET h : handles)
      if (h) WinHttpCloseHandle(h);
    transfer_slots().give_back(m_host);
    if (m_done) std::exchange(m_done, nullptr)(std::move(outcome));
  }

  void close_handles() {
    for (HINTERNET* h : {&m_handle, &m_connection, &m_session}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
  }

  // A phase may take at most `limit` ms, and never past the whole request's deadline.
  int phase_timeout(int limit) const {
    if (!m_deadline) return limit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, limit));
  }
  Result<HttpResponseHead> timed_out() const {
    return fail(fmt::format("request to {} failed: timed out", m_request.url));
  }
  Result<HttpResponseHead> too_slow() const {
    return std::unexpected(too_slow_error(m_request.url, m_request.low_speed));
  }
  Result<HttpResponseHead> failure(const char* what = nullptr) const {
    return failure_of(GetLastError(), what);
  }
  Result<HttpResponseHead> failure_of(DWORD code, const char* what) const {
    if (code == ERROR_WINHTTP_TIMEOUT) {
      // Once the request is sent, a phase that ran out before the deadline is a silent server.
      const bool deadline_passed = m_deadline && Clock::now() >= *m_deadline;
      return m_awaiting_answer && !deadline_passed ? too_slow() : timed_out();
    }
    return fail(
        fmt::format("request to {} failed: {}", m_request.url,
                    what ? fmt::format("{} ({})", what, error_text(code)) : error_text(code)));
  }

  HttpRequest m_request;
  std::shared_ptr<HttpReceiver> m_receiver_owner;
  HttpReceiver& m_receiver;
  HttpCompletion m_done;
  std::string m_host;
  std::wstring m_wide_host;
  std::recursive_mutex m_mutex;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_handle = nullptr;
  std::vector<std::uint8_t> m_buffer;
  HttpResponseHead m_head;
  std::uint64_t m_received = 0;
  std::optional<Clock::time_point> m_deadline;
  LowSpeedWatch m_low_speed{m_request.low_speed, Clock::now()};
  bool m_awaiting_answer = false;
  bool m_ended = false;
};

void OpenTransfers::add(std::shared_ptr<Transfer> transfer) {
  std::lock_guard lock(m_mutex);
  m_open.push_back(std::move(transfer));
}

void OpenTransfers::remove(const Transfer* transfer) {
  std::shared_ptr<Transfer> last;  // let go outside the lock
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_open.begin(), m_open.end(),
                         [&](const auto& open) { return open.get() == transfer; });
  if (it == m_open.end()) return;
  last = std::move(*it);
  m_open.erase(it);
}

void OpenTransfers::watch() {
  for (;;) {
    std::this_thread::sleep_for(kCheckEvery);
    std::vector<std::shared_ptr<Transfer>> open;
    {
      std::lock_guard lock(m_mutex);
      open = m_open;
    }
    const auto now = Clock::now();
    for (auto& transfer : open) transfer->check_bounds(now);
  }
}

}  // namespace

Result<void> http_start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                        HttpCompletion done) {
  std::string host = host_of(request.url);
  if (auto taken = transfer_slots().take(request.url, host); !taken) return taken;
  auto transfer =
      std::make_shared<Transfer>(std::move(request), std::move(receiver), std::move(done), host);
  if (auto begun = transfer->begin(); !begun) {
    transfer->abandon();
    transfer_slots().give_back(host);
    return begun;
  }
  return ok();
}

}  // namespace palomire::updater

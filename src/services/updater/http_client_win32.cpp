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
#include <chrono>
#include <filesystem>
#include <fstream>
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
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length && buffer ? narrow(std::wstring_view(buffer, length))
                                      : fmt::format("WinHTTP error {}", code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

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
  HttpHeaders headers;
  bool first = true;
  while (!raw.empty()) {
    const auto end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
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
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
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
  const bool have_server =
      WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &length) && server;
  bool trusted = false;
  if (have_server) {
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

class Transfer {
 public:
  Transfer(const HttpRequest& request, HttpReceiver& receiver)
      : m_request(request), m_receiver(receiver) {}

  Result<HttpResponseHead> run() {
    if (m_request.timeout) m_deadline = Clock::now() + *m_request.timeout;
    const std::wstring url = widen(m_request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failure("the URL is not understood");
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure &&
        (parts.nScheme != INTERNET_SCHEME_HTTP || m_request.schemes == AllowedSchemes::HttpsOnly))
      return fail(fmt::format("request to {} failed: the scheme is not allowed", m_request.url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = widen(m_request.user_agent);
    const std::wstring proxy = m_request.proxy ? widen(*m_request.proxy) : std::wstring();
    InternetHandle session(WinHttpOpen(
        agent.c_str(),
        m_request.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
        m_request.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle) return failure("could not start WinHTTP");
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof(protocols));
    }
    // A stalled server must not hold a task for ever, with or without a whole-request deadline:
    // waiting longer than the low-speed span for any byte breaks the low-speed rule anyway.
    const int span_ms =
        m_request.low_speed.seconds > 0
            ? static_cast<int>(
                  std::min<std::uint32_t>(m_request.low_speed.seconds, INT32_MAX / 1000) * 1000)
            : 60'000;
    WinHttpSetTimeouts(session.handle, phase_timeout(30'000), phase_timeout(30'000),
                       phase_timeout(span_ms), phase_timeout(span_ms));

    InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (!connection.handle) return failure("could not connect");
    InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.handle) return failure("could not open the request");
    // A redirect may never leave TLS; a plain-HTTP request is not redirected at all.
    DWORD policy = secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    DWORD redirects = static_cast<DWORD>(std::max<long>(m_request.max_redirects, 0));
    WinHttpSetOption(request.handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof(redirects));
    if (!m_request.ca_file.empty()) {
      // The system does not know the test authority; vouched_by checks the certificate and its
      // names instead.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      WinHttpSetOption(request.handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }
    for (const auto& h : m_request.headers) {
      if (same_header_name(h.name, "user-agent")) continue;
      const std::wstring line = widen(h.name + ": " + h.value);
      if (!WinHttpAddRequestHeaders(request.handle, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
        return failure("could not add a request header");
    }

    if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return failure();
    m_awaiting_answer = true;
    if (!m_request.ca_file.empty()) {
      if (auto r = vouched_by(request.handle, m_request.ca_file, host); !r)
        return fail(fmt::format("request to {} failed: {}", m_request.url, r.error_text()));
    }
    if (!WinHttpReceiveResponse(request.handle, nullptr)) return failure();

    HttpResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = static_cast<long>(status);
    size = 0;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (size && WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                    WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                    WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      head.headers = parse_headers(narrow(raw));
    }
    head.content_length = content_length(head.headers);
    auto flow = m_receiver.on_head(head);
    if (!flow) return std::unexpected(flow.error());
    if (*flow == BodyFlow::Stop) return head;

    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t received = 0;
    for (;;) {
      if (m_deadline && Clock::now() >= *m_deadline) return timed_out();
      if (m_request.ending && m_request.ending->load())
        return std::unexpected(ending_error(m_request.url));
      if (!m_low_speed.keeps_up(Clock::now(), received)) return too_slow();
      DWORD read = 0;
      if (!WinHttpReadData(request.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
        return failure();
      if (read == 0) break;
      received += read;
      if (auto r = m_receiver.on_chunk(std::span<const std::uint8_t>(buffer.data(), read)); !r)
        return std::unexpected(r.error());
    }
    if (auto r = check_body_length(m_request.url, head.content_length, received); !r)
      return std::unexpected(r.error());
    return head;
  }

 private:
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
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT) {
      // Once the request is sent, a phase that ran out before the deadline is a silent server.
      const bool deadline_passed = m_deadline && Clock::now() >= *m_deadline;
      return m_awaiting_answer && !deadline_passed ? too_slow() : timed_out();
    }
    return fail(
        fmt::format("request to {} failed: {}", m_request.url,
                    what ? fmt::format("{} ({})", what, error_text(code)) : error_text(code)));
  }

  const HttpRequest& m_request;
  HttpReceiver& m_receiver;
  std::optional<Clock::time_point> m_deadline;
  LowSpeedWatch m_low_speed{m_request.low_speed, Clock::now()};
  bool m_awaiting_answer = false;
};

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

}  // namespace

Result<void> http_start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                        HttpCompletion done) {
  std::string host = host_of(request.url);
  if (auto taken = transfer_slots().take(request.url, host); !taken) return taken;
  // A thread of its own per transfer, ended by the transfer's bounds.
  std::thread([request = std::move(request), receiver = std::move(receiver), done = std::move(done),
               host = std::move(host)] {
    auto result = Transfer(request, *receiver).run();
    transfer_slots().give_back(host);
    done(std::move(result));
  }).detach();
  return ok();
}

}  // namespace palomire::updater

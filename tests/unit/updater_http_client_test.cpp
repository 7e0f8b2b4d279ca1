// The updater's HTTP client against the local test HTTPS server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../support/files.hpp"
#include "../support/https_server.hpp"
#include "base/file_descriptor_linux.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/http_client_library.hpp"

namespace palomire::updater {
namespace {

using palomire::testing::closed_port;
using palomire::testing::HttpsTestServer;
using palomire::testing::WithHttpsServer;

// Records what the client delivers and can end the transfer at two points: by asking to stop after
// the head, which is no error, or by failing at a chosen chunk.
class Collector : public HttpReceiver {
 public:
  Result<BodyFlow> on_head(const HttpResponseHead& h) override {
    // Keeps the latest head and counts the calls, so a test can tell whether the heads of
    // redirects are delivered as well.
    head = h;
    ++heads;
    return stop_at_head ? BodyFlow::Stop : BodyFlow::Continue;
  }
  Result<void> on_chunk(std::span<const std::uint8_t> chunk) override {
    // The span only views the client's data, so the bytes are copied into the body here.
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    ++chunks;
    // Zero switches this off, and 1 fails on the first chunk. The chunk has already been stored
    // and counted at this point, so the counters include the one that was refused.
    if (fail_at_chunk && chunks == fail_at_chunk) return fail("receiver gave up");
    return ok();
  }
  HttpResponseHead head;
  std::string body;
  int heads = 0;
  int chunks = 0;
  int fail_at_chunk = 0;
  bool stop_at_head = false;
};

class HttpClientTest : public WithHttpsServer<::testing::Test> {
 protected:
  // Trusts the test server's authority by default; a test of the TLS checks has to change that
  // field itself.
  HttpRequest request(std::string_view path) const {
    HttpRequest r;
    r.url = server->url(path);
    r.user_agent = "palomire-updater/2.13.1";
    r.ca_file = server->ca_file();
    return r;
  }
};

// An empty value is allowed but an empty name is not. Tabs and bytes above 0x7F pass in values,
// while CR, LF, NUL and DEL are refused, since a line break would let a value start a header of
// its own. The NUL case passes its length of 5 explicitly, as the string would otherwise end at
// the NUL.
TEST(HttpHeaders, ValidatesNamesAndValues) {
  const struct {
    std::string name, value, error;
  } cases[] = {
      {"Accept", "application/json", ""},
      {"X-Token_1.~!#$%&'*+^`|", "a b\tc", ""},
      {"X-Empty", "", ""},
      {"X-Latin", "caf\xC3\xA9", ""},  // obs-text
      {"", "v", std::string(kInvalidHeaderName)},
      {"Bad Name", "v", std::string(kInvalidHeaderName)},
      {"Bad:Name", "v", std::string(kInvalidHeaderName)},
      {"Bad\nName", "v", std::string(kInvalidHeaderName)},
      {"X", "line\r\nInjected: 1", std::string(kInvalidHeaderValue)},
      {"X", std::string("nul\0x", 5), std::string(kInvalidHeaderValue)},
      {"X", "del\x7F", std::string(kInvalidHeaderValue)},
  };
  for (const auto& c : cases) {
    auto r = validate_header(c.name, c.value);
    EXPECT_EQ(r ? "" : r.error_text(), c.error) << c.name << ": " << c.value;
  }
}

TEST(HttpHeaders, ReasonPhrasesAreTheRegisteredOnesAndNoneElse) {
  const struct {
    long status;
    std::string_view phrase;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {304, "Not Modified"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {511, "Network Authentication Required"},  // the last registered code
      {0, ""},
      {99, ""},
      {102, ""},
      {306, ""},
      {418, ""},
      {512, ""},
      {-404, ""},
      {1000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http_reason_phrase(c.status), c.phrase) << c.status;
}

TEST_F(HttpClientTest, SendsHeadersInOrderWithTheUserAgent) {
  server->set_routes({{"/h", {{"body", "ok"}}}});
  // Empties the log, so that the count of one below covers this test's request alone.
  server->clear_requests();
  HttpRequest r = request("/h?x=1");
  // Covers a repeated name, an empty value and a User-Agent that competes with the request's own
  // field.
  r.headers = {{"X-First", "1"},
               {"Accept", "application/json"},
               {"X-Empty", ""},
               {"User-Agent", "spoofed"},
               {"X-First", "2"}};
  Collector c;
  auto head = http_get(r, c);
  ASSERT_TRUE(head) << head.error_text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(c.body, "ok");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"], "x=1");
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& h : requests[0]["headers"]) sent.emplace_back(h[0], h[1]);
  // The given headers without the User-Agent, in their order, with the repeated name and the empty
  // value kept.
  const std::vector<std::pair<std::string, std::string>> expected_tail = {
      {"X-First", "1"}, {"Accept", "application/json"}, {"X-Empty", ""}, {"X-First", "2"}};
  // Must be fatal: with fewer headers, the subtraction below would move the iterator to before the
  // start of the vector.
  ASSERT_GE(sent.size(), expected_tail.size());
  // Compares only the end of the list, so headers the client adds ahead of the caller's do not
  // matter.
  EXPECT_TRUE(std::equal(expected_tail.begin(), expected_tail.end(),
                         sent.end() - static_cast<long>(expected_tail.size())));
  int user_agents = 0;
  for (const auto& [name, value] : sent)
    if (name == "User-Agent") {
      ++user_agents;
      EXPECT_EQ(value, "palomire-updater/2.13.1");
    }
  // Exactly one must arrive: the caller's header neither replaces the configured agent nor is sent
  // beside it.
  EXPECT_EQ(user_agents, 1);
}

TEST_F(HttpClientTest, ReportsStatusAndContentLength) {
  server->set_routes({
      {"/404", {{"status", 404}, {"body", "missing"}}},
      {"/204", {{"status", 204}}},
      {"/omit", {{"body", "abcdef"}, {"content_length", "omit"}}},
      {"/chunked", {{"body", "abcdefghij"}, {"chunked", true}, {"chunk_size", 3}}},
      {"/sized", {{"body", "abcdef"}}},
      {"/redirect", {{"status", 302}, {"headers", {{"Location", "/sized"}}}}},
  });
  // An HTTP error status is a result here, not a failure, so /404 returns its head and its 7-byte
  // body. The length is empty when the server sends none, as with a chunked body, which arrives as
  // 3 + 3 + 3 + 1 bytes. The redirect row expects the values of its target.
  const struct {
    std::string path;
    long status;
    std::optional<std::uint64_t> length;
    std::string body;
  } cases[] = {
      {"/404", 404, 7, "missing"},
      {"/204", 204, std::nullopt, ""},
      {"/omit", 200, std::nullopt, "abcdef"},
      {"/chunked", 200, std::nullopt, "abcdefghij"},
      {"/sized", 200, 6, "abcdef"},
      {"/redirect", 200, 6, "abcdef"},
  };
  for (const auto& c : cases) {
    Collector collector;
    auto head = http_get(request(c.path), collector);
    ASSERT_TRUE(head) << c.path << ": " << head.error_text();
    EXPECT_EQ(head->status, c.status) << c.path;
    EXPECT_EQ(head->content_length, c.length) << c.path;
    EXPECT_EQ(collector.body, c.body) << c.path;
    // Also holds for /redirect: the head of the 302 is not passed on, so a receiver sees only the
    // final response.
    EXPECT_EQ(collector.heads, 1) << c.path;
  }
  // Stop at the head: no body is read.
  Collector stopper;
  stopper.stop_at_head = true;
  auto head = http_get(request("/404"), stopper);
  // Stopping at the head counts as success, and the head is still returned to the caller.
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(stopper.chunks, 0);
}

// The desktop program's HTTP library: its client does transfers like the linked one; a missing
// file or one that is no library is refused with the loader's text. (Its ZIP reader is the one
// the install tests read packages with.)
TEST_F(HttpClientTest, TheHttpLibraryGivesItsClientAndWhatIsNotItIsRefused) {
#ifndef PALOMIRE_HTTP_LIBRARY_FILE
  GTEST_SKIP() << "no desktop program in this build, so no HTTP library";
#else
  palomire::testing::TempFolder folder;
  palomire::testing::write_file(folder.path() / "libtext.so", "not a library\n");
  for (const std::string& path :
       {(folder.path() / "libmissing.so").string(), (folder.path() / "libtext.so").string()}) {
    auto refused = load_http_client(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error_text().starts_with("cannot load the HTTP client: "))
        << refused.error_text();
    EXPECT_NE(refused.error_text().find(path), std::string::npos) << refused.error_text();
  }

  auto loaded = load_http_client(PALOMIRE_HTTP_LIBRARY_FILE);
  ASSERT_TRUE(loaded) << loaded.error_text();
  EXPECT_NE((*loaded)->client, &curl_http_client()) << "the linked client, not the library's";
  server->set_routes({{"/sized", {{"body", "abcdef"}}}});
  auto collector = std::make_shared<Collector>();
  std::promise<Result<HttpResponseHead>> answer;
  auto answered = answer.get_future();
  ASSERT_TRUE((*loaded)->client->start(
      request("/sized"), collector,
      [&](Result<HttpResponseHead> r) { answer.set_value(std::move(r)); }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto head = answered.get();
  ASSERT_TRUE(head) << head.error_text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(collector->body, "abcdef");
#endif
}

TEST_F(HttpClientTest, FailsOnHostileOrBrokenTransfers) {
  // /cut announces 100,000 bytes and closes after 5,000, which is where the 95,000 remaining bytes
  // in its expected error come from. /to-http leads from https to plain http, which must be
  // refused even though the first request was encrypted, and /loop points at itself until the
  // redirect limit is reached.
  server->set_routes({
      {"/slow", {{"body", "late"}, {"delay_ms", 3000}}},
      {"/cut", {{"body", std::string(100000, 'x')}, {"close_after", 5000}}},
      {"/cut-chunked",
       {{"body", std::string(100000, 'x')}, {"chunked", true}, {"close_after", 5000}}},
      {"/to-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/x"}}}}},
      {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
      {"/big", {{"body", std::string(300000, 'y')}}},
  });
  const struct {
    std::string path;
    std::optional<std::chrono::milliseconds> timeout;
    std::string error_part;
  } cases[] = {
      {"/slow", std::chrono::milliseconds(300), "timed out"},
      {"/cut", std::nullopt, "transfer closed with 95000 bytes remaining"},
      {"/cut-chunked", std::nullopt, "request to"},
      {"/to-http", std::nullopt, "Protocol \"http\" not supported"},
      {"/loop", std::nullopt, "Maximum (5) redirects followed"},
  };
  for (const auto& c : cases) {
    HttpRequest r = request(c.path);
    r.timeout = c.timeout;
    Collector collector;
    auto head = http_get(r, collector);
    ASSERT_FALSE(head) << c.path;
    EXPECT_NE(head.error_text().find(c.error_part), std::string::npos)
        << c.path << ": " << head.error_text();
    // The error names the URL that was asked for, also when a redirect was what failed.
    EXPECT_NE(head.error_text().find(r.url), std::string::npos) << head.error_text();
  }
  // An error of the receiver ends the transfer and is the result.
  Collector quitter;
  quitter.fail_at_chunk = 1;
  auto head = http_get(request("/big"), quitter);
  ASSERT_FALSE(head);
  // An exact comparison: the receiver's text comes back unchanged, without the URL that transfer
  // errors carry.
  EXPECT_EQ(head.error_text(), "receiver gave up");
  // After the failure no further chunk is delivered, although most of the 300,000 bytes may still
  // be outstanding.
  EXPECT_EQ(quitter.chunks, 1);
}

TEST(LowSpeedWatch, EndsATransferOnlyAfterAWholeSpanFellShort) {
  using namespace std::chrono_literals;
  // The clock's epoch serves as a fixed start. Times are handed to the watch as arguments, so the
  // rule is tested without waiting.
  const LowSpeedWatch::Clock::time_point start{};
  // Each row: the observations (time since the start, bytes so far) and the first one that
  // breaks the rule of 100 bytes per second over 2 s spans (-1: none).
  const struct {
    // Byte counts are totals since the start, not amounts per span. A span needs 100 * 2 = 200 new
    // bytes: in the fourth row 399 - 200 = 199 falls short, and in the fifth the span begins at
    // 2,500 ms with 300 bytes, so 499 at 4,500 ms is again one too few.
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> seen;
    int first_failing;
  } cases[] = {
      {{{500ms, 0}, {1999ms, 0}}, -1},       // a span is not over yet
      {{{2000ms, 199}}, 0},                  // silent or short for a whole span
      {{{2000ms, 200}, {3999ms, 200}}, -1},  // enough, and the next span is still open
      {{{2000ms, 200}, {4000ms, 399}}, 1},   // the second span falls short
      {{{2500ms, 300}, {4400ms, 300}, {4500ms, 499}}, 2},      // spans start where a check passed
      {{{1000ms, 5000}, {2000ms, 5000}, {4000ms, 5200}}, -1},  // a burst carries its span only
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    // The watch remembers where its current span began, so each row needs a fresh one.
    LowSpeedWatch watch(LowSpeedRule{.bytes_per_second = 100, .seconds = 2}, start);
    int failing = -1;
    // Ends at the first failure, as a transfer would, so observations after it are not fed to the
    // watch.
    for (std::size_t i = 0; i < cases[row].seen.size() && failing < 0; ++i) {
      const auto [at, bytes] = cases[row].seen[i];
      if (!watch.keeps_up(start + at, bytes)) failing = static_cast<int>(i);
    }
    EXPECT_EQ(failing, cases[row].first_failing) << "row " << row;
  }
}

TEST_F(HttpClientTest, EndsTricklingAndSilentServersByTheLowSpeedRule) {
  using namespace std::chrono;
  server->set_routes({
      // 2 bytes a second, as a hostile or broken server sends a manifest.
      {"/trickle", {{"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}}},
      // Nothing at all before the status line.
      {"/silent", {{"body", "late"}, {"delay_ms", 20000}}},
      // Fast enough, but longer than the whole-request bound.
      {"/steady",
       {{"body", std::string(800000, 'y')}, {"chunk_size", 4000}, {"chunk_delay_ms", 20}}},
  });
  // The two limits are shown to work separately. /trickle would take about 200 s and /silent sends
  // nothing for 20 s, and both must fall to the speed rule without a timeout being set. /steady
  // sends 200 pieces of 4,000 bytes 20 ms apart, far above 1,024 bytes per second, so only its
  // 1,500 ms timeout can end it before the roughly 4 s it needs.
  const struct {
    std::string path;
    std::optional<milliseconds> timeout;
    std::string error_part;
  } cases[] = {
      {"/trickle", std::nullopt, "the server sent less than 1024 bytes per second for 1 seconds"},
      {"/silent", std::nullopt, "the server sent less than 1024 bytes per second for 1 seconds"},
      {"/steady", milliseconds(1500), "timed out"},
  };
  for (const auto& c : cases) {
    HttpRequest r = request(c.path);
    r.timeout = c.timeout;
    r.low_speed = LowSpeedRule{.bytes_per_second = 1024, .seconds = 1};
    Collector collector;
    // A steady clock, so a change of the system time during the test cannot distort the measured
    // duration.
    const auto started = steady_clock::now();
    auto head = http_get(r, collector);
    const auto took = steady_clock::now() - started;
    ASSERT_FALSE(head) << c.path;
    EXPECT_NE(head.error_text().find(c.error_part), std::string::npos)
        << c.path << ": " << head.error_text();
    EXPECT_NE(head.error_text().find(r.url), std::string::npos) << head.error_text();
    // A span is 1 s; a rule that held the transfer until the server's end would take 20 s.
    EXPECT_LT(took, seconds(8)) << c.path;
  }
}

TEST_F(HttpClientTest, VerifiesCertificatesAndHostNames) {
  server->set_routes({{"/a", {{"body", "a"}}}});
  // Without the test authority the server's certificate is not trusted.
  HttpRequest untrusted = request("/a");
  untrusted.ca_file.clear();
  Collector c1;
  auto r1 = http_get(untrusted, c1);
  ASSERT_FALSE(r1);
  EXPECT_NE(r1.error_text().find("certificate"), std::string::npos) << r1.error_text();
  // A trusted certificate for another host name is refused too.
  HttpsTestServer other_host({}, "127.0.0.2");
  other_host.set_routes({{"/a", {{"body", "a"}}}});
  HttpRequest mismatch = request("/a");
  mismatch.url = other_host.url("/a");
  // Trusting this server's own authority removes the other reason for a refusal, so only the host
  // name is left to fail.
  mismatch.ca_file = other_host.ca_file();
  Collector c2;
  auto r2 = http_get(mismatch, c2);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error_text().find("127.0.0.2"), std::string::npos) << r2.error_text();
  // The refusal comes during the handshake, before any response head reaches the receiver.
  EXPECT_EQ(c2.heads, 0);
  // Plain http is refused unless the request allows it.
  HttpRequest plain = request("/a");
  // Nothing listens on this port, so an actual connection attempt would report a connection error.
  // The expected "not supported" shows that the scheme is refused first.
  plain.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a";
  Collector c3;
  auto r3 = http_get(plain, c3);
  ASSERT_FALSE(r3);
  EXPECT_NE(r3.error_text().find("not supported"), std::string::npos) << r3.error_text();
}

TEST_F(HttpClientTest, UsesTheGivenProxy) {
  // The target itself works, so a client that ignored the proxy would succeed and the check for
  // failure below would catch it.
  server->set_routes({{"/a", {{"body", "a"}}}});
  // The request goes to the proxy (where nothing listens), not to the server.
  const std::string proxy_port = std::to_string(closed_port());
  HttpRequest r = request("/a");
  r.proxy = "http://127.0.0.1:" + proxy_port;
  Collector c;
  auto head = http_get(r, c);
  ASSERT_FALSE(head);
  // The message must name the proxy's port, which shows that the failed connection was the one to
  // the proxy.
  EXPECT_NE(head.error_text().find("port " + proxy_port), std::string::npos) << head.error_text();
}

}  // namespace
}  // namespace palomire::updater

namespace palomire::updater {
namespace {

// A TCP listener on a loopback address that takes connections and never says a word: a transfer
// to it stays open (waiting for its TLS handshake) until its bounds or the program's end stop it.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address) {
    m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_fd) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_fd.get(), 64) != 0)
      return;
    socklen_t length = sizeof a;
    ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
    m_url = "https://" + address + ":" + std::to_string(ntohs(a.sin_port)) + "/silent";
  }
  const std::string& url() const { return m_url; }

 private:
  FileDescriptor m_fd;
  std::string m_url;
};

// Past the caps, a transfer fails at once with a text that names the cap; the transfers already
// open go on, and a place freed is taken again.
TEST(HttpClientCaps, OneTransferMoreThanTheCapsAllowFailsAtOnce) {
  std::atomic<bool> ending{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> outcomes;
  const auto start = [&](const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.user_agent = "palomire-updater/2.13.1";
    r.timeout = std::chrono::seconds(60);
    r.low_speed = {.bytes_per_second = 1, .seconds = 60};
    r.ending = &ending;
    return http_start(r, std::make_shared<Collector>(), [&](const Result<HttpResponseHead>& head) {
      std::lock_guard lock(mutex);
      outcomes.push_back(head ? "ok" : head.error_text());
      changed.notify_all();
    });
  };
  std::vector<std::unique_ptr<SilentListener>> hosts;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    hosts.push_back(std::make_unique<SilentListener>(address));
  for (const auto& host : hosts) ASSERT_FALSE(host->url().empty());

  std::size_t started = 0;
  for (std::size_t i = 0; i < kMaxTransfersPerHost; ++i, ++started)
    ASSERT_TRUE(start(hosts[0]->url())) << i;
  const auto over_host = start(hosts[0]->url());
  ASSERT_FALSE(over_host);
  EXPECT_EQ(over_host.error_text(),
            "request to " + hosts[0]->url() +
                " failed: 6 transfers to 127.0.0.2 are open already, the most allowed to one host");
  // Other hosts up to the total.
  for (std::size_t h = 1; started < kMaxOpenTransfers; ++started, h = 1 + (started % 3))
    ASSERT_TRUE(start(hosts[h]->url())) << started;
  const auto over_total = start(hosts[3]->url());
  ASSERT_FALSE(over_total);
  EXPECT_EQ(over_total.error_text(),
            "request to " + hosts[3]->url() +
                " failed: 16 update transfers are open already, the most allowed at one time");
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(outcomes.empty());  // the open ones are still open
  }

  // The program's end stops them all; then every place is free again.
  ending = true;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return outcomes.size() == started; }));
    for (const auto& outcome : outcomes)
      EXPECT_NE(outcome.find("the program is ending"), std::string::npos) << outcome;
  }
  ending = false;
  for (std::size_t i = 0; i < kMaxTransfersPerHost; ++i) ASSERT_TRUE(start(hosts[0]->url())) << i;
  ending = true;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                               [&] { return outcomes.size() == started + kMaxTransfersPerHost; }));
}

// A transfer to a server that answers at once is answered while slow ones to the same server run,
// however many of them there are (up to the cap).
TEST_F(HttpClientTest, AFastTransferIsAnsweredWhileSlowOnesRun) {
  server->set_routes(
      {{"/slow", {{"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}}},
       {"/fast", {{"body", "at once"}}}});
  std::atomic<bool> ending{false};
  std::atomic<int> slow_ended{0};
  for (std::size_t i = 0; i + 1 < kMaxTransfersPerHost; ++i) {
    HttpRequest r = request("/slow");
    r.low_speed = {.bytes_per_second = 1, .seconds = 60};
    r.ending = &ending;
    ASSERT_TRUE(http_start(r, std::make_shared<Collector>(),
                           [&](const Result<HttpResponseHead>&) { ++slow_ended; }));
  }
  Collector fast;
  auto head = http_get(request("/fast"), fast);
  ASSERT_TRUE(head) << head.error_text();
  EXPECT_EQ(fast.body, "at once");
  EXPECT_EQ(slow_ended.load(), 0);
  ending = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slow_ended.load() < static_cast<int>(kMaxTransfersPerHost - 1) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slow_ended.load(), static_cast<int>(kMaxTransfersPerHost - 1));
}

}  // namespace
}  // namespace palomire::updater

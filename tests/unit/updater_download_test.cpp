// The package download against the local HTTPS server: events, status and size rules, and every
// way a hostile server or a tampered manifest can try to get bytes past the verification.
#include <gtest/gtest.h>

#include "../support/https_server.hpp"
#include "../support/log_capture.hpp"
#include "../support/minisign_signer.hpp"
#include "base/base64.hpp"
#include "base/minisign.hpp"
#include "services/updater/download.hpp"

namespace palomire::updater {
namespace {

using palomire::testing::HttpsTestServer;
using palomire::testing::MinisignSignatureParts;
using palomire::testing::MinisignTestKey;
using palomire::testing::WithHttpsServer;

// The multiplier 131 is odd, so the byte pattern runs through all 256 values before it repeats:
// index 2 gives 2 * 131 + 7 = 269, kept as 13. Equal sizes give equal bytes. The size must be at
// least 2, because the first two bytes are overwritten afterwards.
std::string package_bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  s[0] = 'M';
  s[1] = 'Z';
  return s;
}

// The span borrows the string's storage, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Flips one bit of the Base64 text's decoded file at `offset` of line `line` (0-based).
std::string tamper_signature_file(const std::string& file, int line, std::size_t offset) {
  // Splits at each newline; text after the last newline would be dropped, so the file has to end
  // with one.
  std::vector<std::string> lines;
  for (std::size_t pos = 0, end; (end = file.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(file.substr(pos, end - pos));
  // The trusted comment is plain text, so its last character is changed directly and the offset is
  // ignored. A comment ending in version:2.14.0 then ends in version:2.14.1, as '0' is 0x30 and
  // becomes 0x31.
  if (line == 2) {
    lines[2].back() ^= 1;  // the trusted comment, as text
  } else {
    auto raw = base64_decode_to_string(lines[line]);
    (*raw)[offset] ^= 0x20;
    lines[line] = base64_encode(*raw);
  }
  // The update record carries the whole signature file as one Base64 text, so the joined lines are
  // encoded once more.
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

// Each test signs a package with the shared key, serves it under a route, and passes a record to
// run(), which collects the result and the events. The settings trust the server's authority and
// this key, so a case fails for the one thing it changes.
class DownloadTest : public WithHttpsServer<::testing::Test> {
 protected:
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.config.pubkey = key.public_key_base64();
    s.current_version_text = "2.13.1";
    s.current_version = *parse_semver("2.13.1");
    s.ca_file = server->ca_file();
    s.user_agent = "palomire-updater/2.13.1";
    return s;
  }
  // The default version is the one that the signed comments in these tests name; passing another
  // makes the announced and the signed version differ.
  UpdateRecord record(std::string path, std::string signature, std::string version = "2.14.0") {
    UpdateRecord r;
    r.version = std::move(version);
    r.download_url = server->url(path);
    r.signature = std::move(signature);
    return r;
  }

  struct Outcome {
    // Starts as a failure, so an outcome that was not filled in cannot pass for a download.
    Result<std::vector<std::uint8_t>> bytes = fail("not run");
    std::vector<Json> events;
    std::string error() const { return bytes ? "" : bytes.error_text(); }
    // "S" started, "P" progress, "F" finished, in order, each once per run of equal letters.
    std::string shape() const {
      // Runs of progress events are folded because their number depends on how the body arrives:
      // S, P, P, P, F gives "SPF". Started and Finished are not folded, so a second Finished would
      // show as "SPFF".
      std::string s;
      for (const auto& e : events) {
        // An event that is neither Started nor Progress counts as F here, so a test that cares
        // about the exact name has to look at the event itself.
        char c = e["event"] == "Started" ? 'S' : e["event"] == "Progress" ? 'P' : 'F';
        if (s.empty() || s.back() != c || c != 'P') s += c;
      }
      return s;
    }
  };
  Outcome run(const UpdateRecord& r, DownloadRequest request = {}, UpdaterSettings s = {}) {
    Outcome out;
    // An empty user agent stands for "no settings given". A test with its own settings must start
    // from settings(), or its changes are replaced here.
    if (s.user_agent.empty()) s = settings();
    out.bytes = download_update(s, r, request, [&](const Json& e) { out.events.push_back(e); });
    return out;
  }

  // Static, so all tests of the fixture sign with one key pair, whose public half settings() hands
  // to the download.
  static MinisignTestKey key;
};
MinisignTestKey DownloadTest::key;

TEST_F(DownloadTest, SendsEventsInOrderAndReturnsVerifiedBytes) {
  const std::string package = package_bytes(700'000);
  server->set_routes(
      {{"/p.exe", {{"body_base64", base64_encode(package)}, {"chunk_size", 65536}}},
       {"/chunked.exe",
        {{"body_base64", base64_encode(package)}, {"chunked", true}, {"chunk_size", 100000}}}});
  // Ed signs the file's bytes and ED signs their hash; both must verify, with a declared length
  // and with a chunked body.
  for (std::string algorithm : {"Ed", "ED"}) {
    for (std::string path : {"/p.exe", "/chunked.exe"}) {
      SCOPED_TRACE(algorithm + " " + path);
      const auto out =
          run(record(path, key.signature_base64(
                               package, {algorithm, "timestamp:1\tfile:p.exe\tversion:2.14.0"})));
      ASSERT_TRUE(out.bytes) << out.error();
      EXPECT_EQ(std::string(out.bytes->begin(), out.bytes->end()), package);
      // At least one event of each kind; the number of progress events is left open.
      ASSERT_GE(out.events.size(), 3u);
      EXPECT_EQ(out.shape(), "SPF");
      // A chunked response declares no length, so the event must carry null there and not zero or
      // a missing field.
      const Json expected_length = path == "/p.exe" ? Json(700000) : Json(nullptr);
      EXPECT_EQ(
          out.events.front().dump(),
          Json({{"event", "Started"}, {"data", {{"contentLength", expected_length}}}}).dump());
      EXPECT_EQ(out.events.back().dump(), R"({"event":"Finished"})");
      std::uint64_t sum = 0;
      // Skips the first and the last event, which are Started and Finished, and leaves the
      // progress events between them.
      for (std::size_t i = 1; i + 1 < out.events.size(); ++i) {
        EXPECT_EQ(out.events[i].dump().rfind(R"({"event":"Progress","data":{"chunkLength":)", 0),
                  0u);
        // chunkLength is the size of one piece and not a running total, so the pieces must add up
        // to the 700000 bytes of the package.
        sum += out.events[i]["data"]["chunkLength"].get<std::uint64_t>();
      }
      EXPECT_EQ(sum, package.size());
    }
  }
}

TEST_F(DownloadTest, RefusesWhatIsNotExactlyTheSignedRelease) {
  const std::string package = package_bytes(300'000);
  const MinisignSignatureParts parts{"ED", "timestamp:1\tfile:p.exe\tversion:2.14.0"};
  // Kept in decoded form as well, so that single lines of it can be altered below.
  const std::string file = key.signature_file(bytes_of(package), parts);
  const std::string good = base64_encode(file);
  std::string flipped_package = package;
  flipped_package[123456] ^= 0x01;
  MinisignTestKey other;
  // The routes differ in whether HTTP itself can notice the damage. A cut body is noticed against
  // a Content-Length or missing chunk end, but without either the close simply ends the body. The
  // short route and the claim of 200000 also look complete, so the signature check has to refuse
  // them. The slow route sends 6 pieces 400 ms apart, about 2 s in all, against a timeout of 600
  // ms.
  server->set_routes({
      {"/p.exe", {{"body_base64", base64_encode(package)}}},
      {"/flipped.exe", {{"body_base64", base64_encode(flipped_package)}}},
      {"/short.exe", {{"body_base64", base64_encode(package.substr(0, 299'999))}}},
      {"/cut.exe", {{"body_base64", base64_encode(package)}, {"close_after", 100'000}}},
      {"/cut-chunked.exe",
       {{"body_base64", base64_encode(package)}, {"chunked", true}, {"close_after", 100'000}}},
      {"/cut-no-length.exe",
       {{"body_base64", base64_encode(package)},
        {"content_length", "omit"},
        {"close_after", 100'000}}},
      {"/long-claim.exe", {{"body_base64", base64_encode(package)}, {"content_length", 400'000}}},
      {"/short-claim.exe", {{"body_base64", base64_encode(package)}, {"content_length", 200'000}}},
      {"/slow.exe",
       {{"body_base64", base64_encode(package)}, {"chunk_size", 50'000}, {"chunk_delay_ms", 400}}},
      {"/404.exe", {{"status", 404}, {"body", "gone"}}},
      {"/500.exe", {{"status", 500}}},
  });
  const std::string failed = std::string(kMinisignVerificationFailed);
  // The shape tells where a case stops: empty means refused on the status before Started, "SP" a
  // transfer that broke off, "SPF" a body received to its end and then judged. Even a signature
  // that is not Base64 is reported after Finished. The altered trusted comment expects the
  // verification error and not the version error, while the intact signature announced as 2.14.1
  // gets as far as the version check.
  const struct {
    std::string name, path, signature, version;
    std::optional<std::chrono::milliseconds> timeout;
    std::string error;  // exact, or a prefix when it ends in "..."
    std::string shape;  // events seen
  } cases[] = {
      {"the signed package", "/p.exe", good, "2.14.0", {}, "", "SPF"},
      {"a flipped byte of the package", "/flipped.exe", good, "2.14.0", {}, failed, "SPF"},
      {"a flipped byte of the signature",
       "/p.exe",
       tamper_signature_file(file, 1, 40),
       "2.14.0",
       {},
       failed,
       "SPF"},
      {"a flipped bit of the trusted comment",
       "/p.exe",
       tamper_signature_file(file, 2, 0),
       "2.14.0",
       {},
       failed,
       "SPF"},
      {"a flipped byte of the global signature",
       "/p.exe",
       tamper_signature_file(file, 3, 10),
       "2.14.0",
       {},
       failed,
       "SPF"},
      {"another key",
       "/p.exe",
       other.signature_base64(package, parts),
       "2.14.0",
       {},
       std::string(kMinisignDifferentKey),
       "SPF"},
      {"a truncated body", "/short.exe", good, "2.14.0", {}, failed, "SPF"},
      {"a connection closed midway",
       "/cut.exe",
       good,
       "2.14.0",
       {},
       "request to https://...",
       "SP"},
      {"a chunked body closed midway",
       "/cut-chunked.exe",
       good,
       "2.14.0",
       {},
       "request to https://...",
       "SP"},
      {"a close-delimited body closed midway",
       "/cut-no-length.exe",
       good,
       "2.14.0",
       {},
       failed,
       "SPF"},
      {"a Content-Length above the body",
       "/long-claim.exe",
       good,
       "2.14.0",
       {},
       "request to https://...",
       "SP"},
      {"a Content-Length below the body", "/short-claim.exe", good, "2.14.0", {}, failed, "SPF"},
      {"a slow server against the timeout", "/slow.exe", good, "2.14.0",
       std::chrono::milliseconds(600), "request to https://...", "SP"},
      {"a signature for another version",
       "/p.exe",
       good,
       "2.14.1",
       {},
       "The update was signed for version 2.14.0 but the update endpoint announced version "
       "2.14.1. The endpoint response may have been tampered with to force installing a "
       "different release.",
       "SPF"},
      {"not found",
       "/404.exe",
       good,
       "2.14.0",
       {},
       "`Download request failed with status: 404 Not Found`",
       ""},
      {"server error",
       "/500.exe",
       good,
       "2.14.0",
       {},
       "`Download request failed with status: 500 Internal Server Error`",
       ""},
      {"a signature that is not Base64",
       "/p.exe",
       "not*base64",
       "2.14.0",
       {},
       "Invalid symbol 42, offset 3.",
       "SPF"},
      {"a malformed signature file",
       "/p.exe",
       base64_encode("untrusted comment: x\nonly two\n"),
       "2.14.0",
       {},
       std::string(kMinisignInvalidEncoding),
       "SPF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRequest request;
    request.timeout = c.timeout;
    // Made anew for each case and before the download starts, so the lines counted below belong to
    // this case alone.
    palomire::testing::LogCapture log;
    const auto out = run(record(c.path, c.signature, c.version), request);
    // One line says why: a package received whole and refused at ERROR, a transfer that failed
    // at WARN.
    std::vector<std::string> raised;
    for (const auto& line : log.lines()) {
      if (line.level == LogLevel::Error || line.level == LogLevel::Warn)
        raised.push_back((line.level == LogLevel::Error ? "ERROR " : "WARN ") + line.message);
    }
    // A successful download must log no warning or error. The streamed front() is evaluated only
    // when the expectation fails, and then the list has an entry.
    if (out.bytes) {
      EXPECT_TRUE(raised.empty()) << raised.front();
    } else {
      // A case with no events, such as the 404, falls under WARN like a broken transfer, since no
      // whole package was received.
      const std::string expected =
          c.shape == "SPF"
              ? "ERROR the update package for version " + c.version + " was refused: "
              : "WARN the update package for version " + c.version + " was not downloaded: ";
      // An assertion that ends the test, because front() on the next line needs an entry.
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised.front(), expected + out.error());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(out.bytes) << out.error();
    } else if (c.error.ends_with("...")) {
      // Drops the three dots and compares the rest as a prefix, since the URL's port and the
      // transfer library's wording follow it.
      EXPECT_TRUE(out.error().starts_with(c.error.substr(0, c.error.size() - 3))) << out.error();
    } else {
      EXPECT_EQ(out.error(), c.error);
    }
    EXPECT_EQ(out.shape(), c.shape);
  }
}

TEST_F(DownloadTest, SignedVersionRules) {
  // The comment is split at tabs and the first field that begins exactly with "version:" decides,
  // so 9.9.9 in the third row is not looked at, and "Version:" and "xversion:" do not count. A
  // comment without such a field is accepted. The rest of the field is compared as plain text: a
  // leading space or a "+b" suffix makes it differ, and "nightly" matches although it is no
  // semantic version.
  const struct {
    std::string comment, announced, error;
  } cases[] = {
      {"timestamp:1\tfile:p", "2.14.1", ""},
      {"version:2.14.1", "2.14.1", ""},
      {"timestamp:1\tversion:2.14.1+build.1\tversion:9.9.9", "2.14.1+build.1", ""},
      {"Version:2.0.0\tversion: 2.14.1", "2.14.1",
       "The update was signed for version  2.14.1 but the update endpoint announced version "
       "2.14.1. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"version:2.14.1+b", "2.14.1",
       "The update was signed for version 2.14.1+b but the update endpoint announced version "
       "2.14.1. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"xversion:1.0.0\tversion:2.14.0", "2.14.1",
       "The update was signed for version 2.14.0 but the update endpoint announced version "
       "2.14.1. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"version:nightly", "nightly", ""},
  };
  for (const auto& c : cases) {
    auto r = check_signed_version(c.comment, c.announced);
    EXPECT_EQ(r ? "" : r.error_text(), c.error) << c.comment;
  }
}

TEST_F(DownloadTest, HeadersAcceptAndLimits) {
  const std::string package = package_bytes(50'000);
  server->set_routes(
      {{"/p.exe", {{"body_base64", base64_encode(package)}}},
       {"/chunked.exe", {{"body_base64", base64_encode(package)}, {"chunked", true}}}});
  const std::string signature = key.signature_base64(package);
  auto sent_headers = [&]() {
    std::vector<std::pair<std::string, std::string>> out;
    // Held in a local so that the headers walked in the loop stay alive. back() needs a request to
    // have been made already.
    const auto requests = server->requests();
    for (const auto& h : requests.back()["headers"]) out.emplace_back(h[0], h[1]);
    return out;
  };
  // The record's headers, then the call's; the default Accept when none is given.
  UpdateRecord r = record("/p.exe", signature);
  r.headers = {{"X-Record", "1"}};
  DownloadRequest request;
  request.headers = {{"X-Call", "2"}};
  ASSERT_TRUE(run(r, request).bytes);
  auto headers = sent_headers();
  // Captures the list by reference, so after headers is assigned again the same lambda searches
  // the newer request. It gives the first match, with the name's case as sent.
  auto find = [&](std::string name) {
    return std::find_if(headers.begin(), headers.end(), [&](auto& h) { return h.first == name; });
  };
  ASSERT_NE(find("X-Record"), headers.end());
  ASSERT_NE(find("X-Call"), headers.end());
  // Both iterators point into the same vector, so comparing them compares the order in which the
  // headers were sent.
  EXPECT_LT(find("X-Record"), find("X-Call"));
  EXPECT_EQ(find("Accept")->second, "application/octet-stream");
  // The caller's Accept must take the place of the default; a default sent ahead of it would be
  // found first and fail the check.
  request.headers.push_back({"Accept", "application/x-msdownload"});
  ASSERT_TRUE(run(r, request).bytes);
  headers = sent_headers();
  EXPECT_EQ(find("Accept")->second, "application/x-msdownload");

  // The size limit, from Content-Length before any event and while streaming otherwise.
  UpdaterSettings small = settings();
  // The package has 50000 bytes, so both routes exceed this limit and differ only in when that can
  // be known.
  small.max_download_bytes = 40'000;
  auto refused = run(record("/p.exe", signature), {}, small);
  // The declared length of 50000 already breaks the limit, so not even Started is sent.
  EXPECT_EQ(refused.error(), "the update package is larger than the limit of 40000 bytes");
  EXPECT_EQ(refused.shape(), "");
  auto refused_streaming = run(record("/chunked.exe", signature), {}, small);
  EXPECT_EQ(refused_streaming.error(),
            "the update package is larger than the limit of 40000 bytes");
  // Without a declared length the bytes are counted as they arrive: Started and some progress go
  // out before the limit is passed, and Finished must not follow.
  EXPECT_EQ(refused_streaming.shape(), "SP");
}

TEST(DownloadArguments, ReadsHeadersAndTimeout) {
  // The timeout is a plain number of milliseconds, so 5 becomes 5 ms, and each header is a pair of
  // name and value in an array.
  auto r =
      read_download_request({{"headers", Json::array({Json::array({"X", "1"})})}, {"timeout", 5}},
                            "plugin:updater|download");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->headers, (HttpHeaders{{"X", "1"}}));
  EXPECT_EQ(r->timeout, std::chrono::milliseconds(5));
  // A carriage return is not allowed in a header name; it is refused while the arguments are read,
  // before any request exists.
  auto bad = read_download_request({{"headers", Json::array({Json::array({"X\r", "1"})})}},
                                   "plugin:updater|download");
  EXPECT_EQ(bad.error_text(), "invalid HTTP header name");
}

}  // namespace
}  // namespace palomire::updater

// The update check against the local HTTPS server: the endpoint loop, the manifest forms, the
// version decision, the package choice, the log lines and the arguments.
#include <gtest/gtest.h>

#include <future>

#include "../support/https_server.hpp"
#include "../support/log_capture.hpp"
#include "services/updater/check.hpp"

namespace palomire::updater {
namespace {

using palomire::testing::closed_port;
using palomire::testing::HttpsTestServer;
using palomire::testing::LogCapture;
using palomire::testing::WithHttpsServer;

// The log target under which the update check writes; the log tests below look for lines with this
// target.
constexpr std::string_view kTarget = "palomire::updater";

// The form with a single package: url and signature stand at the top level and there is no
// platforms object. The date has a fraction with trailing zeros and an offset, so it is valid but
// not canonical.
Json dynamic_manifest(std::string version) {
  return {{"version", version},
          {"notes", "Fixes"},
          {"pub_date", "2025-03-01T07:05:09.500+01:00"},
          {"url", "https://127.0.0.1/dynamic.exe"},
          {"signature", "c2ln"}};
}

// The form with one package per platform key. Each URL contains its key, so the offered download
// URL tells which entry was chosen.
Json static_manifest(std::string version, std::vector<std::string> keys) {
  Json platforms = Json::object();
  for (const auto& k : keys)
    platforms[k] = {{"signature", "sig-" + k}, {"url", "https://127.0.0.1/" + k + ".exe"}};
  return {{"version", version}, {"platforms", platforms}};
}

// [[name, value], ...] as the page sends header pairs.
Json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  // An array keeps the order of the headers and could hold one name twice, which a JSON object
  // would not.
  Json out = Json::array();
  for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// For depth 2 this gives [[]]. The object that holds the arrays counts as a level of its own, so
// 255 arrays inside a manifest reach the limit of 256 and are still read.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The body is sent as text, so cases that need malformed JSON or an exact member order write their
// route by hand instead.
Json ok_body(const Json& manifest) { return {{"body", manifest.dump()}}; }
// The body is valid JSON even for error codes, so that the status, not unreadable text, is what
// decides the outcome.
Json status(int code) { return {{"status", code}, {"body", "{}"}}; }

class CheckTest : public WithHttpsServer<::testing::Test> {
 protected:
  // The Windows build's values, so that the tables read as on the shipped program.
  UpdaterSettings settings(std::string first = "/e1/{{target}}/{{arch}}/{{current_version}}",
                           bool first_reachable = true) const {
    UpdaterSettings s;
    // Nothing listens on this port, so a request to it fails at the connection and yields no HTTP
    // status.
    const std::string unreachable = "https://127.0.0.1:" + std::to_string(closed_port());
    // The order matters, because the check asks the endpoints in turn. The first is a template on
    // either the test server or the closed port; the second is a plain path on the test server.
    s.config.endpoints = {first_reachable ? server->url(first) : unreachable + first,
                          server->url("/e2/latest.json")};
    s.config.pubkey = "unused";
    // The text form fills the templates and comes back as currentVersion, while the parsed form is
    // compared with the manifest. Both have to name the same version.
    s.current_version_text = "2.13.1";
    s.current_version = *parse_semver("2.13.1");
    s.target = "windows";
    s.arch = "x86_64";
    s.bundle_type = "nsis";
    // The client must accept the certificate of the local test server, so the settings name the
    // server's own CA file.
    s.ca_file = server->ca_file();
    s.user_agent = "palomire-updater/2.13.1";
    return s;
  }

  // Lists the paths in the order in which the server saw them. A request to the closed port leaves
  // no entry, so an unreachable first endpoint is missing from the list.
  std::vector<std::string> asked_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : server->requests()) paths.push_back(r["path"]);
    return paths;
  }
};

// Runs one table through the endpoint loop. A failed connection, an error status or a manifest
// with bad fields moves on to the next endpoint. A 204 or a readable manifest ends the loop, even
// when its version is not newer. A body that is not JSON, or is nested too deeply, ends it with an
// error.
TEST_F(CheckTest, EdgeCases) {
  const std::string e1 = "/e1/windows/x86_64/2.13.1";
  const std::string e2 = "/e2/latest.json";
  struct Case {
    std::string name;
    Json first;  // null: the first endpoint cannot be reached
    Json second;
    std::optional<std::string> target;
    std::string first_template;  // empty: "/e1/{{target}}/{{arch}}/{{current_version}}"
    // Expected: the offered version and package URL, or null (both empty), or an error.
    std::string version;
    std::string package_url;
    std::string error;  // exact, or a prefix when it ends in "..."
    std::vector<std::string> asked;
  };
  // When no endpoint gives a release, the last stored error is returned. An error status stores
  // none, so "unreachable then 500" reports the connection and "bad manifest then 500" the missing
  // field, while two 500s give kNoValidRelease. The version is compared before a package is looked
  // up: a static manifest without our key is an error at 2.14.0 but simply no update at 2.13.0.
  // The key with the bundle type is preferred to the plain one, and a custom target is looked up
  // exactly as given.
  const Case cases[] = {
      {"unreachable then valid",
       nullptr,
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e2}},
      {"204 then nothing asked",
       status(204),
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "",
       "",
       "",
       {e1}},
      {"500 and 500",
       status(500),
       status(500),
       {},
       {},
       "",
       "",
       std::string(kNoValidRelease),
       {e1, e2}},
      {"unreachable then 500",
       nullptr,
       status(500),
       {},
       {},
       "",
       "",
       "request to https://127.0.0.1:...",
       {e2}},
      {"same version", ok_body(dynamic_manifest("2.13.1")), {}, {}, {}, "", "", "", {e1}},
      {"patch",
       ok_body(dynamic_manifest("2.13.2")),
       {},
       {},
       {},
       "2.13.2",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e1}},
      {"newer pre-release",
       ok_body(dynamic_manifest("2.14.0-beta.1")),
       {},
       {},
       {},
       "2.14.0-beta.1",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e1}},
      {"own pre-release", ok_body(dynamic_manifest("2.13.1-rc.1")), {}, {}, {}, "", "", "", {e1}},
      {"older", ok_body(dynamic_manifest("2.9.9")), {}, {}, {}, "", "", "", {e1}},
      {"static, plain key only",
       ok_body(static_manifest("2.14.0", {"windows-x86_64"})),
       {},
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/windows-x86_64.exe",
       "",
       {e1}},
      {"static, both keys",
       ok_body(static_manifest("2.14.0", {"windows-x86_64", "windows-x86_64-nsis"})),
       {},
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/windows-x86_64-nsis.exe",
       "",
       {e1}},
      {"static, no key of ours",
       ok_body(static_manifest("2.14.0", {"linux-x86_64"})),
       {},
       {},
       {},
       "",
       "",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
       "in the response `platforms` object",
       {e1}},
      {"static, older, no key of ours",
       ok_body(static_manifest("2.13.0", {"linux-x86_64"})),
       {},
       {},
       {},
       "",
       "",
       "",
       {e1}},
      {"encoded placeholders",
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "/e1/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/"
       "%7B%7Bcurrent_version%7D%7D",
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {"/e1/windows/x86_64/nsis/2.13.1"}},
      {"custom target",
       ok_body(static_manifest("2.14.0", {"windows-x86_64", "beta-ring"})),
       {},
       "beta-ring",
       {},
       "2.14.0",
       "https://127.0.0.1/beta-ring.exe",
       "",
       {"/e1/beta-ring/x86_64/2.13.1"}},
      {"custom target missing",
       ok_body(static_manifest("2.14.0", {"windows-x86_64"})),
       {},
       "beta-ring",
       {},
       "",
       "",
       "the platform `beta-ring` was not found in the response `platforms` object",
       {"/e1/beta-ring/x86_64/2.13.1"}},
      {"custom target, dynamic form",
       ok_body(dynamic_manifest("2.14.0")),
       {},
       "beta-ring",
       {},
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {"/e1/beta-ring/x86_64/2.13.1"}},
      {"bad manifest then valid",
       ok_body({{"notes", "no version"}}),
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e1, e2}},
      {"bad manifest then 500",
       ok_body({{"notes", "no version"}}),
       status(500),
       {},
       {},
       "",
       "",
       "missing field `version`",
       {e1, e2}},
      {"bad date then 500",
       ok_body({{"version", "2.14.0"},
                {"pub_date", "2025-02-30T00:00:00Z"},
                {"url", "https://a/"},
                {"signature", "s"}}),
       status(500),
       {},
       {},
       "",
       "",
       "invalid value for `pub_date`: invalid day 30 for 2025-02",
       {e1, e2}},
      {"no signature then 500",
       ok_body({{"version", "2.14.0"}, {"url", "https://a/"}}),
       status(500),
       {},
       {},
       "",
       "",
       "missing field `signature`",
       {e1, e2}},
      {"bad version then 500",
       ok_body({{"version", "2.14"}, {"url", "https://a/"}, {"signature", "s"}}),
       status(500),
       {},
       {},
       "",
       "",
       "invalid value for `version`: ...",
       {e1, e2}},
      {"not JSON ends the check",
       {{"body", "<html>"}},
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "",
       "",
       "error decoding response body: ...",
       {e1}},
      // Copying or dumping (for the debug record) recursed once per level of this.
      {"nesting past the limit ends the check",
       {{"body", R"({"version":"2.14.0","x":)" + nested_arrays(100000) + R"(,"y":1})"}},
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "",
       "",
       "error decoding response body: JSON nested deeper than 256 levels",
       {e1}},
      {"nesting up to the limit is read",
       {{"body",
         dynamic_manifest("2.14.0").dump(-1).insert(1, R"("x":)" + nested_arrays(255) + ",")}},
       status(500),
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e1}},
      {"404 then valid",
       status(404),
       ok_body(dynamic_manifest("2.14.0")),
       {},
       {},
       "2.14.0",
       "https://127.0.0.1/dynamic.exe",
       "",
       {e1, e2}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json routes = Json::object();
    // The second endpoint has a route of its own below, so the wildcard answers for whatever path
    // the first template expands to.
    if (!c.first.is_null()) routes["*"] = c.first;  // every first-endpoint path
    if (!c.second.is_null()) routes[e2] = c.second;
    server->set_routes(routes);
    // Without this the paths asked by earlier cases would still be in the list compared at the
    // end.
    server->clear_requests();
    CheckRequest request;
    request.target = c.target;
    const std::string first =
        c.first_template.empty() ? "/e1/{{target}}/{{arch}}/{{current_version}}" : c.first_template;
    // A null first route also tells settings() to point the first endpoint at the closed port.
    auto result = check_for_update(settings(first, !c.first.is_null()), request);
    // An expected error takes precedence: the expected version and package URL are not looked at
    // in such a case.
    if (!c.error.empty()) {
      // The message tests both levels before it reads a version, because a successful result may
      // hold no offer.
      ASSERT_FALSE(result) << "offered " << (result && *result ? (*result)->version : "nothing");
      // The three dots are cut off and the rest is compared as a prefix, for errors whose tail
      // varies, such as one that contains the port number.
      if (c.error.ends_with("..."))
        EXPECT_TRUE(result.error_text().starts_with(c.error.substr(0, c.error.size() - 3)))
            << result.error_text();
      else
        EXPECT_EQ(result.error_text(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error_text();
      // Success has two forms: an empty optional means there is no update, a filled one is the
      // offer.
      if (c.version.empty()) {
        EXPECT_FALSE(result->has_value()) << (*result)->version;
      } else {
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->version, c.version);
        EXPECT_EQ((*result)->download_url, c.package_url);
      }
    }
    // Compares order as well as content. This shows that the loop stopped where it should and also
    // how the placeholders were filled, for instance beta-ring in place of windows.
    EXPECT_EQ(asked_paths(), c.asked);
  }
}

TEST_F(CheckTest, LogsEachStepWithItsLevel) {
  LogCapture log;
  // The first endpoint is unreachable and the second offers the plain key only, so one run passes
  // through the request error, the response lines and both key searches.
  server->set_routes({{"/e2/latest.json", ok_body(static_manifest("2.14.0", {"windows-x86_64"}))}});
  CheckRequest request;
  request.proxy = std::nullopt;
  auto result = check_for_update(settings("/e1", false), request);
  ASSERT_TRUE(result) << result.error_text();
  // The expected texts leave out what changes between runs, here the port and the rest of the URL.
  EXPECT_TRUE(log.has(LogLevel::Debug, kTarget, "checking for updates https://127.0.0.1:"));
  EXPECT_TRUE(log.has(LogLevel::Error, kTarget, "failed to check for updates: request to"));
  EXPECT_TRUE(log.has(LogLevel::Debug, kTarget, "update response: {\"version\":\"2.14.0\""));
  EXPECT_TRUE(log.has(LogLevel::Debug, kTarget, "parsed release response "));
  EXPECT_TRUE(log.has(LogLevel::Debug, kTarget,
                      "Searching for updater target 'windows-x86_64-nsis' in release data"));
  // The search for the plain key is logged because the lookup of the key ending in nsis found
  // nothing.
  EXPECT_TRUE(log.has(LogLevel::Debug, kTarget,
                      "Searching for updater target 'windows-x86_64' in release data"));

  LogCapture log2;
  // With 204 on every path the check succeeds without an offer, so the assertion looks at the
  // outer result only.
  server->set_routes({{"*", status(204)}});
  ASSERT_TRUE(check_for_update(settings(), request));
  EXPECT_TRUE(log2.has(LogLevel::Debug, kTarget, "update endpoint returned 204 No Content"));
  // The first endpoint fails by its status and the second by its content, so one failed check
  // writes both error lines.
  server->set_routes({{"*", status(503)}, {"/e2/latest.json", ok_body({{"x", 1}})}});
  ASSERT_FALSE(check_for_update(settings(), request));
  EXPECT_TRUE(log2.has(LogLevel::Error, kTarget,
                       "update endpoint did not respond with a successful status code"));
  EXPECT_TRUE(log2.has(LogLevel::Error, kTarget,
                       "failed to deserialize update response: missing field `version`"));

  // A proxy is named before each request; here nothing listens there.
  LogCapture log3;
  // The endpoint itself can be reached here. The failure, and this port number in its text,
  // therefore show that the request went to the proxy.
  const std::string proxy_port = std::to_string(closed_port());
  auto proxied = read_check_request({{"proxy", "http://127.0.0.1:" + proxy_port}});
  ASSERT_TRUE(proxied);
  auto failed = check_for_update(settings(), *proxied);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error_text().find("port " + proxy_port), std::string::npos)
      << failed.error_text();
  // The logged address ends in a slash that the argument did not have: the proxy is parsed as a
  // URL and written back.
  EXPECT_TRUE(
      log3.has(LogLevel::Debug, kTarget, "using proxy http://127.0.0.1:" + proxy_port + "/"));
  // An unclosed bracket is refused while the arguments are read, before a request is made.
  EXPECT_EQ(read_check_request({{"proxy", "http://[::1"}}).error_text(), "invalid IPv6 address");
}

TEST_F(CheckTest, KeepsTheManifestAsReceivedInTheResult) {
  // Member order and unknown members survive; the date comes back in its canonical form.
  const std::string body =
      R"({"url":"https://127.0.0.1/p.exe","zeta":[1,{"b":2,"a":1}],"version":"2.14.0",)"
      R"("pub_date":"2025-03-01t07:05:09.500+01:00","signature":"c2ln","notes":null})";
  // The body is written without spaces and in an order that is not alphabetical. It can then be
  // compared byte for byte with the dumped result, which a JSON type that sorts its members would
  // fail.
  server->set_routes({{"*", {{"body", body}}}});
  auto result = check_for_update(settings(), {});
  // Covers both a failed check and one without an offer, since the code below dereferences twice.
  ASSERT_TRUE(result && *result) << (result ? "null" : result.error_text());
  Json json = check_result_json(**result, 7);
  // The same date appears in two forms: the date member has a capital T and .5, while rawJson
  // keeps the small t and .500 as received. A null for notes becomes a null body.
  EXPECT_EQ(json.dump(), R"({"rid":7,"currentVersion":"2.13.1","version":"2.14.0",)"
                         R"("date":"2025-03-01T07:05:09.5+01:00","body":null,"rawJson":)" +
                             body + "}");
}

TEST_F(CheckTest, SendsHeadersAndTheDefaultAccept) {
  server->set_routes({{"*", ok_body(dynamic_manifest("2.14.0"))}});
  // Returns every header named Accept from the first request, so a value sent twice would show as
  // two entries. It clears the record first, as at(0) must be the request of this very call.
  auto accept_of = [&](const CheckRequest& request) {
    server->clear_requests();
    auto result = check_for_update(settings(), request);
    EXPECT_TRUE(result) << result.error_text();
    std::vector<std::string> accepts;
    // Kept in a local, because the loop below walks a reference into it; a temporary created in
    // the loop head could be gone before the first pass.
    const auto requests = server->requests();
    for (const auto& h : requests.at(0)["headers"])
      if (h[0] == "Accept") accepts.push_back(h[1]);
    return accepts;
  };
  EXPECT_EQ(accept_of({}), std::vector<std::string>{"application/json"});
  CheckRequest custom;
  // Header names do not depend on case, so the small-letter name must replace the default Accept
  // and not travel beside it.
  custom.headers = {{"X-Ring", "beta"}, {"accept", "text/plain"}};
  server->clear_requests();
  ASSERT_TRUE(check_for_update(settings(), custom));
  const Json headers = server->requests().at(0)["headers"];
  int accepts = 0;
  bool ring = false;
  for (const auto& h : headers) {
    // Both spellings are counted: the default is sent as Accept and the page's own as accept, so a
    // default left in place would raise the count to 2.
    if (std::string(h[0]) == "accept" || std::string(h[0]) == "Accept") {
      ++accepts;
      EXPECT_EQ(h[1], "text/plain");
    }
    if (h[0] == "X-Ring") ring = h[1] == "beta";
  }
  EXPECT_EQ(accepts, 1);
  EXPECT_TRUE(ring);
  // The record keeps the page's headers, not the default Accept of the check.
  auto result = check_for_update(settings(), {});
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->headers.empty());
}

TEST_F(CheckTest, TwoChecksRunAtOnce) {
  // The delay of 300 ms keeps the first answer open while the second request arrives. The manifest
  // holds both keys, so a target mixed up between the checks would give the other URL.
  server->set_routes(
      {{"*", {{"body", static_manifest("2.14.0", {"a", "b"}).dump()}, {"delay_ms", 300}}}});
  auto run = [&](std::string target) {
    CheckRequest r;
    r.target = target;
    return check_for_update(settings(), r);
  };
  // Without this launch policy the library may defer the call until get(), and the two checks
  // would then run one after the other.
  auto a = std::async(std::launch::async, run, "a");
  auto b = std::async(std::launch::async, run, "b");
  // Both results are collected before any assertion can leave the test.
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && *ra) << (ra ? "null" : ra.error_text());
  ASSERT_TRUE(rb && *rb) << (rb ? "null" : rb.error_text());
  EXPECT_EQ((*ra)->download_url, "https://127.0.0.1/a.exe");
  EXPECT_EQ((*rb)->download_url, "https://127.0.0.1/b.exe");
}

// An unknown bundle type adds no key of its own. The manifest offers linux-x86_64-unknown, which
// must not match, and the error lists just the plain key, where the Windows settings give two.
TEST_F(CheckTest, TheLinuxBuildAsksForItsOwnKey) {
  UpdaterSettings s = settings();
  s.target = "linux";
  s.bundle_type = "unknown";
  server->set_routes({{"*", ok_body(static_manifest("2.14.0", {"linux-x86_64-unknown"}))}});
  auto result = check_for_update(s, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(CheckArguments, ReadsAndRefuses) {
  // An empty error text means that the arguments are accepted. An explicit null counts the same as
  // an absent member, a timeout of 0 is valid, and a header value may be empty but may not contain
  // a line break.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), ""},
      {{{"headers", nullptr}, {"timeout", nullptr}, {"proxy", nullptr}, {"target", nullptr}}, ""},
      {{{"headers", pairs({{"X-A", "1"}, {"X-B", ""}})}, {"timeout", 0}, {"target", "t"}}, ""},
      {{{"headers", pairs({{"Bad Name", "1"}})}}, "invalid HTTP header name"},
      {{{"headers", pairs({{"X", "a\nb"}})}}, "failed to parse header value"},
      {{{"headers", Json::array({Json::array({"X"})})}},
       "invalid args `headers` for command `check`: expected an array of [name, value] string "
       "pairs"},
      {{{"headers", Json::array({Json::array({"X", 1})})}},
       "invalid args `headers` for command `check`: expected an array of [name, value] string "
       "pairs"},
      {{{"headers", {{"X", "1"}}}},
       "invalid args `headers` for command `check`: expected an array of [name, value] string "
       "pairs"},  // an object, not pairs
      {{{"timeout", -1}},
       "invalid args `timeout` for command `check`: expected a non-negative integer of "
       "milliseconds"},
      {{{"timeout", 1.5}},
       "invalid args `timeout` for command `check`: expected a non-negative integer of "
       "milliseconds"},
      {{{"target", 3}}, "invalid args `target` for command `check`: expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_check_request(c.args);
    // Folding success into an empty string lets one comparison serve both kinds of case.
    EXPECT_EQ(r ? "" : r.error_text(), c.error) << c.args.dump();
  }
  auto r = read_check_request({{"headers", pairs({{"X-A", "1"}, {"X-B", ""}})}, {"timeout", 250}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers, (HttpHeaders{{"X-A", "1"}, {"X-B", ""}}));
  // The number in the arguments is read as milliseconds.
  EXPECT_EQ(r->timeout, std::chrono::milliseconds(250));
}

// The target comes from the last argument and not from the settings, whose own target is left
// empty here. This is how a custom target reaches the URL.
TEST(CheckTemplate, FillsEveryPlaceholderInOrder) {
  UpdaterSettings s;
  s.current_version_text = "2.13.1";
  s.arch = "x86_64";
  s.bundle_type = "nsis";
  // A placeholder is replaced wherever it occurs, in the path and in the query: the target appears
  // twice and both are filled.
  EXPECT_EQ(fill_endpoint_template(
                "https://u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}&t={{target}}",
                s, "windows"),
            "https://u/windows/x86_64/2.13.1?b=nsis&t=windows");
  // %7B and %7D are the percent-encoded braces. Both spellings may occur in one template and give
  // the same text.
  EXPECT_EQ(fill_endpoint_template("https://u/%7B%7Barch%7D%7D/{{arch}}", s, "windows"),
            "https://u/x86_64/x86_64");
}

}  // namespace
}  // namespace palomire::updater

// The URL parser as the program relies on it: resolution against the client base URL, origins
// and the client URL policy's comparisons, opaque-path schemes, error texts and components.
// The web-platform-tests data is run by tests/url_conformance.
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace palomire {
namespace {

// The trailing slash matters: "chat/42" resolves to /palomire/web/chat/42 because the last path
// segment is empty. Without it, "web" would be the segment replaced, giving /palomire/chat/42.
const std::string kClientBase = "https://client.example/palomire/web/";

// Returns the URL by value, so each test holds its own copy and can pass its address to Url::parse
// as the base.
Url client_base() {
  auto url = Url::parse(kClientBase);
  EXPECT_TRUE(url.has_value());
  return *url;
}

struct ResolveCase {
  const char* input;
  const char* href;  // nullptr: the input must not resolve
};

class UrlResolveAgainstClientBase : public testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolveAgainstClientBase, GivesTheStandardsResult) {
  const auto base = client_base();
  const auto url = Url::parse(GetParam().input, &base);
  // A null href marks an input that has to fail even with a base. The streamed href() is evaluated
  // only when the expectation fails, that is, when there is a URL to read.
  if (GetParam().href == nullptr) {
    EXPECT_FALSE(url.has_value()) << url->href();
  } else {
    // ASSERT ends the case here on a failed parse, so the next line never dereferences a missing
    // URL.
    ASSERT_TRUE(url.has_value()) << url.error_text();
    EXPECT_EQ(url->href(), GetParam().href);
  }
}

// A scheme equal to the base's with no slashes is relative, so "https:chat" stays under
// /palomire/web/, while "http:chat" takes chat as its host. "%2e" counts as a dot:
// "/%2e%2E/../a/./b/%2e" has nothing to climb above at the root, drops the single dots and ends as
// /a/b/. Tabs and newlines vanish even inside the path, so "a\tb" gives "ab". Port 0443 reads as
// 443 and is dropped as the default, 444 stays, and 65536 exceeds 65535 and fails. The lone byte
// FF is replaced by U+FFFD, written %EF%BF%BD.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlResolveAgainstClientBase,
    testing::Values(ResolveCase{"", "https://client.example/palomire/web/"},
                    ResolveCase{"#frag", "https://client.example/palomire/web/#frag"},
                    ResolveCase{"?q=1", "https://client.example/palomire/web/?q=1"},
                    ResolveCase{"chat/42", "https://client.example/palomire/web/chat/42"},
                    ResolveCase{"../x", "https://client.example/palomire/x"},
                    ResolveCase{"/%2e%2E/../a/./b/%2e", "https://client.example/a/b/"},
                    ResolveCase{"//other.example", "https://other.example/"},
                    ResolveCase{"\\\\other.example\\p", "https://other.example/p"},
                    ResolveCase{"  \t\nhttps://client.example/a\tb\n ",
                                "https://client.example/ab"},
                    ResolveCase{"HTTPS://CLIENT.EXAMPLE:443/x", "https://client.example/x"},
                    ResolveCase{"https://client.example:0443/x", "https://client.example/x"},
                    ResolveCase{"https://client.example:444/x", "https://client.example:444/x"},
                    ResolveCase{"https://client.example:65536/", nullptr},
                    ResolveCase{"https:", "https://client.example/palomire/web/"},
                    ResolveCase{"https:chat", "https://client.example/palomire/web/chat"},
                    ResolveCase{"http:chat", "http://chat/"}, ResolveCase{"https://", nullptr},
                    ResolveCase{"javascript:alert(1)", "javascript:alert(1)"},
                    ResolveCase{"https://x/\xff", "https://x/%EF%BF%BD"}));

struct OriginCase {
  const char* input;
  bool same_origin_as_client;
};

class UrlOriginAgainstClient : public testing::TestWithParam<OriginCase> {};

// Hosts that a careless parser reads differently from the web engine: the userinfo, the backslash
// of special URLs, percent-encoded and IDNA-mapped dots.
TEST_P(UrlOriginAgainstClient, MatchesOnlyTheClientsSchemeHostAndPort) {
  const auto base = client_base();
  const auto url = Url::parse(GetParam().input, &base);
  // Every input in the table parses. A failure must not pass for a different origin, so it ends
  // the case before the comparison.
  ASSERT_TRUE(url.has_value()) << url.error_text();
  EXPECT_EQ(url->origin() == base.origin(), GetParam().same_origin_as_client) << url->href();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlOriginAgainstClient,
    testing::Values(OriginCase{"https://client.example:443/x", true},
                    OriginCase{"https://CLIENT.example./", false},
                    OriginCase{"https://client.example/other/path?q#f", true},
                    OriginCase{"https://user:pw@client.example/", true},
                    OriginCase{"https://client.example:444/x", false},
                    OriginCase{"http://client.example/palomire/web/", false},
                    OriginCase{"wss://client.example/", false},
                    OriginCase{"//other.example", false},
                    OriginCase{"https://client.example@evil.example/", false},
                    OriginCase{"https://evil.example\\@client.example/", false},
                    OriginCase{"https://client%2Eexample/", true},
                    OriginCase{"https://client\xE3\x80\x82"
                               "example/",
                               true},
                    OriginCase{"https://client.example.evil.example/", false},
                    OriginCase{"https://cli\xC3\xA9nt.example/", false},
                    OriginCase{"javascript:location='https://client.example/'", false},
                    OriginCase{"data:text/html,<p>client.example</p>", false},
                    OriginCase{"about:blank", false},
                    OriginCase{"blob:https://client.example/0d3c", true},
                    OriginCase{"file:///palomire/web/", false}));

// The default port is left out and any other is kept, with IPv6 hosts in brackets. A palomire URL
// has a host, yet its origin is still opaque and serialises as "null".
TEST(UrlOrigin, SerialisesAsTupleOrNull) {
  EXPECT_EQ(Url::parse("https://client.example:443/a")->origin().serialize(),
            "https://client.example");
  EXPECT_EQ(Url::parse("http://[::1]:8080/")->origin().serialize(), "http://[::1]:8080");
  EXPECT_EQ(Url::parse("palomire://open?x")->origin().serialize(), "null");
}

TEST(UrlOrigin, OpaqueOriginsEqualNothingAndMissingPortsAreDefaultPorts) {
  const auto opaque = Url::parse("data:,x")->origin();
  EXPECT_TRUE(opaque.opaque);
  // An opaque origin is unequal even to itself, so this comparison is not reflexive. Code that
  // searches for an Origin by equality will never find an opaque one.
  EXPECT_FALSE(opaque == opaque);
  // The missing port is compared as the default of the scheme, here 443. The outer parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_TRUE((Origin{false, "https", "h", std::nullopt} == Origin{false, "https", "h", 443}));
  EXPECT_FALSE((Origin{false, "https", "h", std::nullopt} == Origin{false, "https", "h", 444}));
  // Equal hosts and ports are not enough, since the schemes differ.
  EXPECT_FALSE((Origin{false, "http", "h", 443} == Origin{false, "https", "h", 443}));
}

TEST(UrlOpaquePaths, ParseWithTheirSchemeAndNoHost) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* pathname;
  };
  for (const Case c :
       {Case{"javascript:alert(1)", "javascript", "alert(1)"},
        Case{"data:text/plain,a b", "data", "text/plain,a b"},
        Case{"about:blank", "about", "blank"}, Case{"mailto:a@b.example", "mailto", "a@b.example"},
        Case{"palomire:open", "palomire", "open"}}) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_TRUE(url->has_opaque_path());
    EXPECT_FALSE(url->has_host());
    EXPECT_FALSE(url->is_special());
  }
  // An opaque path cannot be a base for anything but a fragment.
  const auto blank = *Url::parse("about:blank");
  // The fragment is added to the base's own serialisation, and the opaque path stays as it was.
  EXPECT_EQ(Url::parse("#x", &blank)->href(), "about:blank#x");
  EXPECT_EQ(Url::parse("x", &blank).error_text(),
            "relative URL against a base with an opaque path");
}

TEST(UrlDeepLink, OwnSchemeIsLowercasedAndKeepsItsHostAndQuery) {
  const auto url = Url::parse("PALOMIRE://open?x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "palomire");
  EXPECT_EQ(url->host(), "open");
  EXPECT_EQ(url->pathname(), "");
  EXPECT_EQ(url->query(), "x");
  EXPECT_EQ(url->href(), "palomire://open?x");
  EXPECT_FALSE(url->is_special());
}

TEST(UrlErrors, TextsNameTheFault) {
  struct Case {
    std::string input;
    std::string_view text;
  };
  // Each input fails for one reason. "8o" ends in a letter, 256 does not fit the last IPv4 byte,
  // and "0x1.2.3.4.5" has five parts. "[::1" is never closed and "1::2::3" shortens zeros twice.
  // "%3C" is decoded to "<" before the domain check. The soft hyphen C2 AD is dropped by the IDNA
  // mapping, which leaves an empty host, whereas EF B7 90 is a code point that IDNA disallows.
  for (const Case& c :
       {Case{"chat/42", url_errors::kNoBase}, Case{"", url_errors::kNoBase},
        Case{"https://h:99999/", url_errors::kInvalidPort},
        Case{"https://h:8o/", url_errors::kInvalidPort},
        Case{"https://1.2.3.256/", url_errors::kInvalidIpv4},
        Case{"https://0x1.2.3.4.5/", url_errors::kInvalidIpv4},
        Case{"https://[::1/", url_errors::kInvalidIpv6},
        Case{"https://[1::2::3]/", url_errors::kInvalidIpv6},
        Case{"palomire://a b/", url_errors::kForbiddenHostCodePoint},
        Case{"https://a%3Cb/", url_errors::kForbiddenDomainCodePoint},
        Case{"https://?x", url_errors::kEmptyHost}, Case{"https://user@/x", url_errors::kEmptyHost},
        Case{"https://\xC2\xAD/", url_errors::kEmptyHost},
        Case{"https://\xEF\xB7\x90/", url_errors::kInvalidDomain}}) {
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error_text(), c.text) << c.input;
  }
}

// The accessors return the serialised form, not the raw input: the password stays percent-encoded
// and "[0:0::1]" is shortened to "[::1]".
TEST(UrlComponents, ShowWhatTheInputHeld) {
  const auto url = Url::parse("https://u:p%20w@[0:0::1]:8443/a/b?c=d#e");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p%20w");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->host_with_port(), "[::1]:8443");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->port_or_default(), 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "?c=d");
  EXPECT_EQ(url->hash(), "#e");
  // Only the fragment is left out; the username and password remain in the result.
  EXPECT_EQ(url->serialize(/*exclude_fragment=*/true), "https://u:p%20w@[::1]:8443/a/b?c=d");
}

// Only query() and fragment() tell "?" with nothing behind it from no "?" at all, as an empty
// string against nullopt. search() and hash() are empty even when the bare delimiter was there.
TEST(UrlComponents, DistinguishMissingFromEmptyQueryAndFragment) {
  const auto empty = *Url::parse("https://h/?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  const auto missing = *Url::parse("https://h/");
  EXPECT_EQ(missing.query(), std::nullopt);
  EXPECT_EQ(missing.fragment(), std::nullopt);
  EXPECT_EQ(missing.port(), std::nullopt);
  EXPECT_EQ(missing.port_or_default(), 443);
  // Zero stands for a scheme without a default port, so callers have to treat it as no port.
  // default_port reports the same lack as nullopt.
  EXPECT_EQ(Url::parse("palomire://open")->port_or_default(), 0);
  EXPECT_EQ(Url::default_port("ftp"), 21);
  EXPECT_EQ(Url::default_port("file"), std::nullopt);
}

TEST(UrlComponents, WithoutFragmentKeepsEverythingElse) {
  const auto url = *Url::parse("https://client.example/palomire/web/?a=1#/chat/42");
  const auto trimmed = url.without_fragment();
  EXPECT_EQ(trimmed.href(), "https://client.example/palomire/web/?a=1");
  EXPECT_EQ(trimmed.fragment(), std::nullopt);
  EXPECT_EQ(trimmed.query(), "a=1");
  // The trimmed URL must equal a fresh parse of its own text, so removing the fragment may leave
  // no trace that the comparison sees.
  EXPECT_EQ(trimmed, *Url::parse(trimmed.href()));
  // A URL resolved against the trimmed one sees no fragment either.
  EXPECT_EQ(Url::parse("?b", &trimmed)->href(), "https://client.example/palomire/web/?b");
}

TEST(UrlHosts, SerialiseCanonically) {
  struct Case {
    const char* input;
    const char* host;
  };
  for (const Case c :
       {Case{"http://0x7f.1/", "127.0.0.1"}, Case{"http://3232235777/", "192.168.1.1"},
        Case{"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
        Case{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        Case{"http://B\xC3\xBC"
             "cher.example/",
             "xn--bcher-kva.example"},
        Case{"http://\xE2\x98\x83.example/", "xn--n3h.example"},
        Case{"http://xn--ls8h.example/", "xn--ls8h.example"},
        Case{"http://a--b.example/", "a--b.example"}, Case{"palomire://A%2fB/", "A%2fB"}}) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error_text();
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

// International hosts whose ASCII form is longer than the converter's first buffer, and a long
// host whose percent-decoding makes invalid UTF-8 past its first 256 bytes.
TEST(UrlHosts, LongInternationalHostsConvertWhole) {
  std::string labels;
  std::string ascii;
  // Each turn adds 3 bytes of input and 8 characters of ASCII form, so the host grows to 300 bytes
  // and its expected result to 800 characters, with the final dot kept.
  for (int i = 0; i < 100; ++i) {
    labels += "\xC3\xBC.";  // ü
    ascii += "xn--tda.";
  }
  const auto url = Url::parse("http://" + labels + "/");
  ASSERT_TRUE(url.has_value()) << url.error_text();
  EXPECT_EQ(url->host(), ascii);
  // "%C3" decodes to a lead byte with nothing after it, at offset 300 of the decoded host. The
  // whole host must be refused, not cut off before the bad byte.
  const auto broken = Url::parse("http://" + labels + "%C3/");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error_text(), url_errors::kInvalidDomain);
}

// Host parsing uses a process-wide IDNA instance; parsing on several threads at once must give
// every thread the same answers.
TEST(UrlHosts, InternationalHostsParseAlikeOnManyThreads) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed. The vector must keep its size
  // while the threads run.
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        const auto url = Url::parse(
            "https://b\xC3\xBC"
            "cher.example/" +
            std::to_string(i));
        // A failed parse counts as wrong too, and the short circuit keeps host() from being called
        // on it.
        if (!url || url->host() != "xn--bcher-kva.example") ++wrong[t];
      }
    });
  }
  // The counts may be read only after every join, and a std::thread destroyed while still joinable
  // would terminate the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Inputs at the edges of the serialiser (dot prefixes, drive letters, invalid UTF-8, stacked
// userinfo), and every crashing input the fuzzer finds: each must parse or fail without harm
// and, when it parses, re-parse to the same serialisation, with and without a base.
TEST(UrlFuzzRegressions, ParseAndRoundTrip) {
  const std::filesystem::path dir = std::filesystem::path(PALOMIRE_TEST_DATA_DIR) / "url" / "fuzz";
  std::error_code error;
  // A missing directory has to fail the test; otherwise the loop would have nothing to visit and
  // the test would pass without checking an input.
  ASSERT_TRUE(std::filesystem::is_directory(dir, error)) << dir;
  const auto base = *Url::parse("https://client.example/palomire/web/?q#f");
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    // Binary mode keeps the bytes exactly as stored, with no newline translation.
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    // For an empty file this sets the stream's failbit, but str() still returns the empty string,
    // which is then parsed like any other input.
    bytes << file.rdbuf();
    // The cast gives both list elements the same type; a bare nullptr would stop the list's type
    // from being deduced.
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
      const auto url = Url::parse(bytes.str(), b);
      // Refusing an input is an accepted outcome, so only the inputs that parse go on to the round
      // trip.
      if (!url) continue;
      // The second parse gets no base even if the first had one, because a serialised URL has to
      // stand on its own.
      const auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value()) << entry.path() << ": " << again.error_text();
      EXPECT_EQ(again->href(), url->href()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace palomire

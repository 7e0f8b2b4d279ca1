// libFuzzer target for the URL parser: parses arbitrary bytes with and without a base and checks
// that the serialisation re-parses to itself (the URL Standard's idempotence) and that the
// component getters put together give the serialisation back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace {

using palomire::Url;

[[noreturn]] void fault(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

// The URL serializer (https://url.spec.whatwg.org/#concept-url-serializer) over the getters.
std::string serialize_from_components(const Url& url) {
  std::string out(url.scheme());
  out += ':';
  const std::string path = url.pathname();
  if (url.has_host()) {
    out += "//";
    if (url.has_credentials()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host_with_port();
  } else if (!url.has_opaque_path() && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (const auto query = url.query()) {
    out += '?';
    out += *query;
  }
  if (const auto fragment = url.fragment()) {
    out += '#';
    out += *fragment;
  }
  return out;
}

const Url& base(int which);
constexpr int kBases = 5;

void check(const Url& url, std::string_view input) {
  const std::string& href = url.href();
  if (serialize_from_components(url) != href) {
    fault("components disagree with href", input, href + " vs " + serialize_from_components(url));
  }
  const auto again = Url::parse(href);
  if (!again) fault("href does not re-parse", input, href + ": " + again.error_text());
  if (again->href() != href)
    fault("href re-parses differently", input, href + " -> " + again->href());
  if (serialize_from_components(*again) != href) fault("re-parsed components", input, href);
  const std::string without = url.serialize(/*exclude_fragment=*/true);
  if (url.without_fragment().href() != without) fault("without_fragment", input, without);
  if (url.origin().serialize() != again->origin().serialize()) fault("origin", input, href);
  if (url.port() && url.port() == Url::default_port(url.scheme()))
    fault("default port", input, href);
  // A serialisation is absolute: every base resolves it to itself.
  for (int which = 0; which < kBases; ++which) {
    const auto resolved = Url::parse(href, &base(which));
    if (!resolved || resolved->href() != href) fault("href depends on the base", input, href);
  }
}

const Url& base(int which) {
  static const Url bases[] = {
      *Url::parse("https://user:pass@client.example:8443/palomire/web/index.html?q=1#f"),
      *Url::parse("file:///C:/dir/file.txt?q#f"),
      *Url::parse("palomire://open/a/b?x#y"),
      *Url::parse("web+demo:/.//not-a-host/x"),
      *Url::parse("about:blank?q#f"),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = Url::parse(input)) check(*url, input);
  for (int which = 0; which < kBases; ++which) {
    if (const auto url = Url::parse(input, &base(which))) check(*url, input);
  }
  return 0;
}

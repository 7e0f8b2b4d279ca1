// The updater's URLs go through the program's one URL parser.
#include "services/updater/url_text.hpp"

#include "base/url.hpp"

namespace palomire::updater {

Result<ParsedUrl> parse_url_text(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(url.error());
  return ParsedUrl{url->href(), std::string(url->scheme())};
}

}  // namespace palomire::updater

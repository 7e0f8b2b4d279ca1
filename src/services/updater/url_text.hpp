// The updater's use of the URL parser: parse a text, keep its serialisation and scheme.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire::updater {

struct ParsedUrl {
  std::string href;    // the standard serialisation
  std::string scheme;  // lower case, without ":"
};

// Fails with the URL parser's own error text.
Result<ParsedUrl> parse_url_text(std::string_view text);

}  // namespace palomire::updater

// The JSON type of the program: member order is kept as received and as inserted, so that
// payloads and manifests round-trip unchanged. Every JSON text from outside is read here, under
// one nesting limit.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects read from outside. Copying, dumping and comparing a
// value recurse once per level, so a deeper text would overflow the stack of whoever touches it;
// no payload, manifest or state file of this program comes anywhere near.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Fails with "JSON nested deeper than 256 levels" when the text nests deeper (counted without
// parsing: strings are skipped, brackets counted). A text that is not JSON may pass; the parser
// refuses it.
Result<void> check_json_depth(std::string_view text);

// What every JSON text from outside must pass before it is parsed: no NUL byte (the parser takes
// one for the end of its input and would leave the bytes after it unread, where JSON allows a NUL
// only escaped inside a string), and the nesting limit above.
Result<void> check_json_text(std::string_view text);

// Parses text under the nesting limit; the error says what is wrong and where.
Result<Json> read_json(std::string_view text);

// As read_json, for callers that only need to know whether it was JSON.
std::optional<Json> parse_json(std::string_view text);

enum class JsonEscaping { Utf8, Ascii };
// The text of `value` (compact when indent < 0). Strings from native sources (titles, paths,
// arguments) may hold invalid UTF-8: it becomes U+FFFD instead of making the dump throw.
std::string dump_json(const Json& value, int indent = -1,
                      JsonEscaping escaping = JsonEscaping::Utf8);

// Runs an nlohmann SAX handler over the text once it passes check_json_text (the handler builds
// nothing unless it chooses to); false when it does not or the handler stopped.
template <typename Sax>
bool read_json_events(std::string_view text, Sax& sax) {
  if (!check_json_text(text)) return false;
  return Json::sax_parse(text.begin(), text.end(), &sax);
}

// A value formatted as compact JSON text (invalid UTF-8 replaced) only when the text is wanted:
// log_debug(target, "response: {}", JsonText{value}) dumps nothing when the record is not written.
struct JsonText {
  const Json& value;
};

}  // namespace palomire

template <>
struct fmt::formatter<palomire::JsonText> : fmt::formatter<std::string_view> {
  auto format(const palomire::JsonText& json, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(palomire::dump_json(json.value), context);
  }
};

// The JSON type of the program: member order is kept as received and as inserted, so that
// payloads and manifests round-trip unchanged.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace palomire {

using Json = nlohmann::ordered_json;

// Parses text without throwing; nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

enum class JsonEscaping { Utf8, Ascii };
// The text of `value` (compact when indent < 0). Strings from native sources (titles, paths,
// arguments) may hold invalid UTF-8: it becomes U+FFFD instead of making the dump throw.
std::string dump_json(const Json& value, int indent = -1,
                      JsonEscaping escaping = JsonEscaping::Utf8);

}  // namespace palomire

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

}  // namespace palomire

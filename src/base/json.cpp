// JSON helpers that keep nlohmann's exceptions inside this module.
#include "base/json.hpp"

namespace palomire {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dump_json(const Json& value, int indent, JsonEscaping escaping) {
  return value.dump(indent, ' ', escaping == JsonEscaping::Ascii, Json::error_handler_t::replace);
}

}  // namespace palomire

// JSON helpers that keep nlohmann's exceptions inside this module.
#include "base/json.hpp"

namespace palomire {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace palomire

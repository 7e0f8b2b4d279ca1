// The nesting limit and the parse that keeps nlohmann's exceptions inside this module.
#include "base/json.hpp"

#include <fmt/format.h>

namespace palomire {

Result<void> check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth)
          return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
        break;
      case ']':
      case '}':
        // Unbalanced text is the parser's to refuse; never let the count wrap.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return ok();
}

Result<Json> read_json(std::string_view text) {
  if (auto depth = check_json_depth(text); !depth) return std::unexpected(depth.error());
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::optional<Json> parse_json(std::string_view text) {
  if (!check_json_depth(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace palomire

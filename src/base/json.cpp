// The nesting limit and the parse that keeps nlohmann's exceptions inside this module.
#include "base/json.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>
#include <vector>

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

Result<void> check_json_text(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail(fmt::format("JSON text holds a NUL byte at offset {}", nul));
  return check_json_depth(text);
}

namespace {

// Builds the value that nlohmann's own parser builds, without its two slow spots on text from
// outside: each member it adds to an object looks for an earlier one of that name from the first
// (an object of n members costs n * n / 2 comparisons), and a growing object copies its members
// whole, nested values included (so a value nested d levels deep is copied d times). Here the
// members of an object are collected first, looked up by name only past a few, and moved into
// their object once at its end.
class ValueBuilder {
 public:
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
  bool string(std::string& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return m_open.push_back(Open{.object = true}), true; }
  bool key(std::string& name) { return m_open.back().key = std::move(name), true; }
  bool end_object() {
    Open open = std::move(m_open.back());
    m_open.pop_back();
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(open.members.size());  // no growth: nothing is copied
    for (auto& [name, value] : open.members)
      members.emplace_back(std::move(name), std::move(value));
    return add(std::move(object));
  }
  bool start_array(std::size_t) { return m_open.push_back(Open{.object = false}), true; }
  bool end_array() {
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(m_open.back().items);
    m_open.pop_back();
    return add(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    m_error = error.what();
    return false;
  }

  Json& value() { return m_value; }
  const std::string& error() const { return m_error; }

 private:
  // Objects with more members than this find a name through an index.
  static constexpr std::size_t kScannedMembers = 16;

  struct Open {
    bool object;
    std::string key;  // of the member whose value comes next
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> index;  // name to member, once it is large
    std::vector<Json> items;
  };

  bool add(Json value) {
    if (m_open.empty()) {
      m_value = std::move(value);
      return true;
    }
    Open& open = m_open.back();
    if (!open.object) {
      open.items.push_back(std::move(value));
      return true;
    }
    // A repeated name keeps its first place and takes the last value, as nlohmann's parser does.
    auto& members = open.members;
    if (open.index.empty()) {
      for (auto& member : members) {
        if (member.first == open.key) return member.second = std::move(value), true;
      }
    } else if (auto it = open.index.find(open.key); it != open.index.end()) {
      return members[it->second].second = std::move(value), true;
    }
    if (!open.index.empty()) open.index.emplace(open.key, members.size());
    members.emplace_back(std::move(open.key), std::move(value));
    if (members.size() == kScannedMembers) {
      for (std::size_t i = 0; i < members.size(); ++i) open.index.emplace(members[i].first, i);
    }
    return true;
  }

  std::vector<Open> m_open;  // the arrays and objects not yet closed, innermost last
  Json m_value;
  std::string m_error;
};

}  // namespace

Result<Json> read_json(std::string_view text) {
  if (auto checked = check_json_text(text); !checked) return std::unexpected(checked.error());
  ValueBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return fail(builder.error());
  return std::move(builder.value());
}

std::optional<Json> parse_json(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string dump_json(const Json& value, int indent, JsonEscaping escaping) {
  return value.dump(indent, ' ', escaping == JsonEscaping::Ascii, Json::error_handler_t::replace);
}

}  // namespace palomire

// The command argument decoder and the texts of its rejections.
#include "shell/command_args.hpp"

#include <fmt/format.h>

namespace palomire {

// Turns the JSON arguments of one command into C++ values, or into an error text that names the
// command and mostly the key. The typed readers build on optional(), which rejects a bytes payload
// and a non-object and gives nullptr for an absent or null key; required() calls it and then tells
// absent from null. Each typed reader checks the JSON type before it converts, and a mismatch goes
// through wrong_type(), which words the found value with describe_json(). id() looks into the
// object directly and reports its mismatches as a missing key.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", dump_json(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Keeps a pointer, a view and a reference into the invocation rather than copies, so this object
// must not outlive it.
CommandArgs::CommandArgs(const Invocation& inv)
    : m_inv(&inv), m_command(inv.command), m_args(inv.args) {}

// m_inv stays null here, so calling_window() fails and optional() skips its bytes payload check.
CommandArgs::CommandArgs(std::string_view command, const Json& args)
    : m_command(command), m_args(args) {}

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", m_command, key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view what) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, what);
}

std::string CommandArgs::wrong_type(std::string_view key, const Json& value,
                                    std::string_view expected) const {
  return invalid(key, fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

Result<void> CommandArgs::object() const {
  if (!m_args.is_object())
    return fail(fmt::format("invalid args for command `{}`: expected an object", m_command));
  return ok();
}

Result<std::shared_ptr<Window>> CommandArgs::calling_window() const {
  std::shared_ptr<Window> w;
  // A caller without a window label and a label that finds no window both leave w null and end in
  // the same error.
  if (m_inv && m_inv->window_label) w = m_inv->app->window(*m_inv->window_label);
  if (!w)
    return fail(fmt::format("command {} must be called from the web view of a window", m_command));
  return w;
}

Result<const Json*> CommandArgs::optional(std::string_view key) const {
  // Tested before the object check, so that a bytes call is told about its payload and not about a
  // wrong type.
  if (m_inv && m_inv->bytes_payload)
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    m_command, key));
  if (!m_args.is_object()) return fail(wrong_type(key, m_args, "a map"));
  auto it = m_args.find(key);
  // Absent and null fold into one answer: {} and {"k": null} both give nullptr. The cast makes the
  // result a typed pointer instead of a bare nullptr.
  if (it == m_args.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  // Points into the argument object, so it holds only as long as that object is neither changed
  // nor destroyed.
  return &*it;
}

Result<const Json*> CommandArgs::required(std::string_view key) const {
  auto value = optional(key);
  if (!value) return value;
  if (*value) return value;
  // optional() gave nullptr for two cases, and a second lookup separates them: {} is a missing
  // key, while {"k": null} yields the JSON null itself. A typed reader then says "invalid type:
  // null, expected a string".
  auto it = m_args.find(key);
  if (it == m_args.end()) return fail(missing(key));
  return &*it;  // present and null
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::string>();
  if (!(*v)->is_string()) return fail(wrong_type(key, **v, "a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return fail(wrong_type(key, **v, "a string"));
  return (*v)->get<std::string>();
}

Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<bool>();
  if (!(*v)->is_boolean()) return fail(wrong_type(key, **v, "a boolean"));
  return std::optional<bool>((*v)->get<bool>());
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return fail(wrong_type(key, **v, "a boolean"));
  return (*v)->get<bool>();
}

namespace {

// Both signed and unsigned JSON integers; the range is checked on the widest form.
bool fits_i32(const Json& j) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Compared as unsigned, because a huge value read as signed would wrap: 18446744073709551615
  // would become -1 and pass the check below.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax);
  const auto n = j.get<std::int64_t>();
  return n >= kMin && n <= kMax;
}

}  // namespace

Result<std::int32_t> CommandArgs::i32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  const Json& j = **v;
  // True for signed and unsigned integers alike, but not for floats, so 5.0 is rejected by type
  // and 2147483648 by range in the next check.
  if (!j.is_number_integer()) return fail(wrong_type(key, j, "i32"));
  if (!fits_i32(j))
    return fail(invalid(key, fmt::format("invalid value: {}, expected i32", describe_json(j))));
  return static_cast<std::int32_t>(j.get<std::int64_t>());
}

Result<std::optional<std::int32_t>> CommandArgs::optional_i32(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::int32_t>();
  // Reads the key again through i32(), so the optional form has the same type and range checks and
  // the same texts.
  auto value = i32(key);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int32_t>(*value);
}

Result<std::map<std::string, std::string>> CommandArgs::string_map(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  const Json& j = **v;
  if (!j.is_object()) return fail(wrong_type(key, j, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // One member that is not a string rejects the whole map. The error names the map's key, not
    // the member's.
    if (!it.value().is_string()) return fail(wrong_type(key, it.value(), "a string"));
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

Result<std::uint64_t> CommandArgs::id(std::string_view key, std::uint64_t max) const {
  // Arguments that are not an object give end(), which the next test turns into the missing key
  // error.
  auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
  // The end() test must come first, since the others dereference the iterator. The bound is
  // inclusive: with max 10, 10 passes and 11 counts as missing, as do -1 and "3".
  if (it == m_args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max)
    return fail(missing(key));
  return it->get<std::uint64_t>();
}

}  // namespace palomire

// Argument decoding shared by the services' command handlers.
#include "services/command_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace palomire {

// Scalars carry their value in the text, while arrays and objects are named by kind alone, so a
// large payload does not end up in an error message.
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
      // The quotes in the result come from dump itself, so the text 5 gives string "5". The
      // replace handler matters because the default one throws on invalid UTF-8, which would turn
      // a rejection text into an exception.
      return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string missing_key_text(const Invocation& inv, std::string_view key) {
  return fmt::format("command {} missing required key {}", inv.command, key);
}

std::string invalid_args_text(const Invocation& inv, std::string_view key, std::string_view what) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command, what);
}

std::string bytes_payload_text(const Invocation& inv, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     inv.command, key);
}

// A non-null result points into inv.args, so it holds only while the invocation lives and its
// arguments stay unchanged. The payload kind is tested first, then the shape, and only then is the
// key looked up.
Result<const Json*> optional_arg(const Invocation& inv, std::string_view key) {
  if (inv.bytes_payload) return fail(bytes_payload_text(inv, key));
  if (!inv.args.is_object())
    return fail(invalid_args_text(
        inv, key, fmt::format("invalid type: {}, expected a map", describe_json(inv.args))));
  auto it = inv.args.find(std::string(key));
  if (it == inv.args.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// An explicit null counts as absent, so it is rejected here with the missing-key text, not as a
// type mismatch.
Result<std::string> required_string_arg(const Invocation& inv, std::string_view key) {
  auto value = optional_string_arg(inv, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(missing_key_text(inv, key));
  // The first star opens the Result, the second the optional; both were checked above.
  return std::move(**value);
}

Result<std::optional<std::string>> optional_string_arg(const Invocation& inv,
                                                       std::string_view key) {
  auto value = optional_arg(inv, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<std::string>();
  if (!(*value)->is_string())
    return fail(invalid_args_text(
        inv, key, fmt::format("invalid type: {}, expected a string", describe_json(**value))));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<std::int32_t>> optional_i32_arg(const Invocation& inv, std::string_view key) {
  auto value = optional_arg(inv, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<std::int32_t>();
  const Json& j = **value;
  // True for signed and unsigned integers alike, but not for 5.0, which is stored as floating
  // point and rejected.
  if (!j.is_number_integer())
    return fail(invalid_args_text(inv, key,
                                  fmt::format("invalid type: {}, expected i32", describe_json(j))));
  // Unsigned values are compared as unsigned: 18446744073709551615 read as int64 would become -1
  // and pass. Negative numbers are stored signed and take the second branch, which checks both
  // ends.
  bool in_range = j.is_number_unsigned()
                      ? j.get<std::uint64_t>() <=
                            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                      : j.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                            j.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!in_range)
    return fail(invalid_args_text(
        inv, key, fmt::format("invalid value: {}, expected i32", describe_json(j))));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(j.get<std::int64_t>()));
}

}  // namespace palomire

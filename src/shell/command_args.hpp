// Decoding a command's arguments, with the texts a page sees when they do not fit: the one
// decoder of the bridge's services, the shell's own services and the program's commands.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

// How a JSON value is named where it does not fit: "string \"5\"", "integer `7`", "map", ...
std::string describe_json(const Json& value);

// Reads the argument object of one command. A mismatch is told in one of two ways, both as
// "invalid args `key` for command `name`: …": the decoders below describe the value they found
// ("invalid type: string \"5\", expected i32"); readers with a rule of their own say only what
// they expect (`invalid(key, "expected a string")`).
class CommandArgs {
 public:
  explicit CommandArgs(const Invocation& inv);
  // For readers that get the object alone; `command` is the name their texts give.
  CommandArgs(std::string_view command, const Json& args);

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view what) const;
  // "invalid args …: invalid type: <the value described>, expected <expected>"
  std::string wrong_type(std::string_view key, const Json& value, std::string_view expected) const;

  // Succeeds when the arguments are a JSON object, for readers that go through its keys
  // themselves: "invalid args for command `name`: expected an object" otherwise.
  Result<void> object() const;

  // The window whose web view called; an error for any other caller.
  Result<std::shared_ptr<Window>> calling_window() const;

  // The value of `key`: nullptr when it is absent or null.
  Result<const Json*> optional(std::string_view key) const;
  // The value of `key`, which must be present (null counts as present).
  Result<const Json*> required(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::int32_t> i32(std::string_view key) const;
  Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
  // An object whose members are all strings.
  Result<std::map<std::string, std::string>> string_map(std::string_view key) const;
  // An unsigned integer up to `max` (a callback, listener or resource id); anything else counts
  // as missing, since the page script always sends these.
  Result<std::uint64_t> id(std::string_view key,
                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) const;

 private:
  const Invocation* m_inv = nullptr;  // null for a bare argument object
  std::string_view m_command;
  const Json& m_args;
};

}  // namespace palomire

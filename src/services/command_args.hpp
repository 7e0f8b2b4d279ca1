// Argument decoding for service commands, with the bridge's rejection texts and one vocabulary
// for describing a mismatched JSON value ("invalid type: string \"5\", expected i32").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

// How a JSON value is named in mismatch descriptions.
std::string describe_json(const Json& value);

std::string missing_key_text(const Invocation& inv, std::string_view key);
std::string invalid_args_text(const Invocation& inv, std::string_view key, std::string_view what);
std::string bytes_payload_text(const Invocation& inv, std::string_view key);

// The value of `key` in the argument object; nullptr when the key is absent or null.
Result<const Json*> optional_arg(const Invocation& inv, std::string_view key);
Result<std::string> required_string_arg(const Invocation& inv, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const Invocation& inv, std::string_view key);
Result<std::optional<std::int32_t>> optional_i32_arg(const Invocation& inv, std::string_view key);

}  // namespace palomire

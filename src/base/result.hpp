// Result<T>: a value or an Error carrying the text that callers show or log.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace palomire {

struct Error {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::unexpected<Error> e) : std::expected<T, Error>(std::move(e)) {}
  // The error text; only valid when the result holds an error.
  const std::string& error_text() const { return this->error().text; }
};

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace palomire

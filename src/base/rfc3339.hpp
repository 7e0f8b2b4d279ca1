// Internet date-time stamps of RFC 3339 (https://www.rfc-editor.org/rfc/rfc3339#section-5.6):
// parsing with full validation, and the canonical text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

struct Rfc3339Timestamp {
  int year = 0;  // 0000 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 only for a leap second, which falls at 23:59:60 UTC
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // local offset from UTC, east positive

  // "2025-03-01T07:05:09Z", "2025-03-01T07:05:09.25+02:00": upper-case "T", the fraction with
  // its trailing zeros removed (none when zero), "Z" for a zero offset (also for "-00:00").
  std::string to_string() const;
  bool operator==(const Rfc3339Timestamp&) const = default;
};

// Parses a whole date-time text. The error names the faulty part, e.g. "invalid month 13".
// Fractions finer than a nanosecond are cut off.
Result<Rfc3339Timestamp> parse_rfc3339(std::string_view text);

}  // namespace palomire

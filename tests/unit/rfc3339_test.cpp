// RFC 3339 date-time stamps: validation and the canonical text.
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

namespace palomire {
namespace {

TEST(Rfc3339, ParsesAndWritesTheCanonicalForm) {
  // Pairs of input and expected text. The canonical form has a capital T and Z, a fraction of at
  // most nine digits without trailing zeros (.120 becomes .12, .000 goes away), and Z for a zero
  // offset of either sign. Other offsets stay as they are, with no shift to UTC: 15:59:60-08:00
  // keeps its clock time and is accepted because it is 23:59:60 in UTC.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2020-06-22T19:25:57Z", "2020-06-22T19:25:57Z"},
      {"2020-06-22t19:25:57z", "2020-06-22T19:25:57Z"},
      {"2020-06-22T19:25:57.000Z", "2020-06-22T19:25:57Z"},
      {"2020-06-22T19:25:57.120Z", "2020-06-22T19:25:57.12Z"},
      {"2020-06-22T19:25:57.123456789+02:00", "2020-06-22T19:25:57.123456789+02:00"},
      {"2020-06-22T19:25:57.1234567891Z", "2020-06-22T19:25:57.123456789Z"},
      {"1985-04-12T23:20:50.52-05:30", "1985-04-12T23:20:50.52-05:30"},
      {"1996-12-19T16:39:57-00:00", "1996-12-19T16:39:57Z"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z"},
      {"1990-12-31T23:59:60Z", "1990-12-31T23:59:60Z"},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T15:59:60-08:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (auto [text, canonical] : cases) {
    auto parsed = parse_rfc3339(text);
    // Stops the test on a refusal, so that the dereference below has a value to read.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error_text();
    EXPECT_EQ(parsed->to_string(), canonical) << text;
  }
  auto parsed = parse_rfc3339("1985-04-12T23:20:50.52-05:30");
  ASSERT_TRUE(parsed);
  // The sign covers hours and minutes together: -(5 * 60 + 30) = -330. The fraction .52 is scaled
  // to nine digits, 520000000.
  EXPECT_EQ(parsed->offset_minutes, -330);
  EXPECT_EQ(parsed->nanosecond, 520'000'000u);
}

TEST(Rfc3339, RefusesInvalidStamps) {
  // Pairs of input and full error text. Day limits follow the month and the leap-year rule, so
  // 1900, divisible by 100 but not by 400, has no 29 February. Offsets count from 0: in the stamp
  // ending in +0100 the plus sign is at 19, and the digit found in place of the colon is at 22.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2020-13-01T00:00:00Z", "invalid month 13"},
      {"2023-02-29T00:00:00Z", "invalid day 29 for 2023-02"},
      {"1900-02-29T00:00:00Z", "invalid day 29 for 1900-02"},
      {"2020-04-31T00:00:00Z", "invalid day 31 for 2020-04"},
      {"2020-01-00T00:00:00Z", "invalid day 0 for 2020-01"},
      {"2020-01-01T24:00:00Z", "invalid hour 24"},
      {"2020-01-01T00:60:00Z", "invalid minute 60"},
      {"2020-01-01T00:00:61Z", "invalid second 61"},
      {"2020-01-01T12:00:60Z", "second 60 is only valid at 23:59 UTC"},
      {"2020-01-01T00:00:00+24:00", "invalid offset hour 24"},
      {"2020-01-01T00:00:00", "missing time offset"},
      {"2020-01-01 00:00:00Z", "unexpected character ' ' at offset 10, expected 'T'"},
      {"2020-01-01T00:00:00.Z", "expected a digit after the decimal point of the seconds"},
      {"2020-01-01T00:00:00+0100", "unexpected character '0' at offset 22, expected ':'"},
      {"2020-01-01T00:00:00Zjunk", "unexpected text after the time offset at offset 20"},
      {"20-01-01T00:00:00Z", "unexpected character '-' at offset 2, expected a digit of the year"},
      {"2020-01-01", "unexpected end of text, expected 'T'"},
      {"", "unexpected end of text, expected a digit of the year"},
  };
  for (auto [text, error] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error_text(), error) << text;
  }
}

}  // namespace
}  // namespace palomire

// RFC 3339 date-time, https://www.rfc-editor.org/rfc/rfc3339#section-5.6, with the value limits
// of section 5.7.
#include "base/rfc3339.hpp"

#include <fmt/format.h>

namespace palomire {
namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table without a check; parse() refuses
// other months before it calls this.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A forward-only cursor over the text: each helper consumes what it accepts or returns an error
// that parse() passes on at once. The position is never reset, so one object serves one parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  Result<Rfc3339Timestamp> parse() {
    Rfc3339Timestamp t;
    // full-date = date-fullyear "-" date-month "-" date-mday
    if (auto r = digits(4, "year", t.year); !r) return std::unexpected(r.error());
    if (auto r = expect("-"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "month", t.month); !r) return std::unexpected(r.error());
    if (t.month < 1 || t.month > 12) return fail(fmt::format("invalid month {}", t.month));
    if (auto r = expect("-"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "day", t.day); !r) return std::unexpected(r.error());
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
      return fail(fmt::format("invalid day {} for {:04}-{:02}", t.day, t.year, t.month));
    // "T" (or "t", section 5.6 note)
    if (auto r = expect("Tt"); !r) return std::unexpected(r.error());
    // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
    if (auto r = digits(2, "hour", t.hour); !r) return std::unexpected(r.error());
    if (t.hour > 23) return fail(fmt::format("invalid hour {}", t.hour));
    if (auto r = expect(":"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "minute", t.minute); !r) return std::unexpected(r.error());
    if (t.minute > 59) return fail(fmt::format("invalid minute {}", t.minute));
    if (auto r = expect(":"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "second", t.second); !r) return std::unexpected(r.error());
    if (t.second > 60) return fail(fmt::format("invalid second {}", t.second));
    // time-secfrac = "." 1*DIGIT
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
      ++m_pos;
      const std::size_t start = m_pos;
      // Each digit is weighted by its place in nanoseconds: ".25" adds 2 x 100,000,000 and 5 x
      // 10,000,000, giving 250,000,000. After nine digits the scale has reached 0, so further
      // digits are consumed but add nothing, and the sum stays at or below 999,999,999.
      std::uint32_t scale = 100'000'000;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
        t.nanosecond += static_cast<std::uint32_t>(m_text[m_pos] - '0') * scale;
        scale /= 10;
        ++m_pos;
      }
      if (m_pos == start) return fail("expected a digit after the decimal point of the seconds");
    }
    // time-offset = "Z" / time-numoffset; time-numoffset = ("+" / "-") time-hour ":" time-minute
    if (m_pos >= m_text.size()) return fail("missing time offset");
    const char sign = m_text[m_pos];
    if (sign == 'Z' || sign == 'z') {
      ++m_pos;
    } else if (sign == '+' || sign == '-') {
      ++m_pos;
      int offset_hour = 0;
      int offset_minute = 0;
      if (auto r = digits(2, "offset hour", offset_hour); !r) return std::unexpected(r.error());
      if (offset_hour > 23) return fail(fmt::format("invalid offset hour {}", offset_hour));
      if (auto r = expect(":"); !r) return std::unexpected(r.error());
      if (auto r = digits(2, "offset minute", offset_minute); !r) return std::unexpected(r.error());
      if (offset_minute > 59) return fail(fmt::format("invalid offset minute {}", offset_minute));
      // The sign covers hours and minutes together: "-05:30" gives -(5 x 60 + 30) = -330. "-00:00"
      // gives 0, the same value as "Z".
      t.offset_minutes = (sign == '-' ? -1 : 1) * (offset_hour * 60 + offset_minute);
    } else {
      return unexpected_here("time offset");
    }
    if (m_pos != m_text.size())
      return fail(fmt::format("unexpected text after the time offset at offset {}", m_pos));
    // Section 5.7: a leap second is the 61st second of the last minute of a UTC day.
    if (t.second == 60) {
      // Subtracting the offset turns local time into UTC. For 00:59:60+01:00 this is 59 - 60 = -1;
      // the remainder keeps the minus sign, so a day is added below, giving 1439, which is 23:59.
      int utc_minutes = (t.hour * 60 + t.minute - t.offset_minutes) % (24 * 60);
      if (utc_minutes < 0) utc_minutes += 24 * 60;
      if (utc_minutes != 23 * 60 + 59) return fail("second 60 is only valid at 23:59 UTC");
    }
    return t;
  }

 private:
  // Relies on the helpers leaving m_pos on the refused character, so that the offset, counted from
  // 0, points at it.
  std::unexpected<Error> unexpected_here(std::string_view wanted) const {
    if (m_pos >= m_text.size())
      return fail(fmt::format("unexpected end of text, expected {}", wanted));
    return fail(fmt::format("unexpected character '{}' at offset {}, expected {}", m_text[m_pos],
                            m_pos, wanted));
  }

  // Takes exactly `count` digits, so "7" followed by ":" fails as an hour. Signs and spaces are
  // refused too. At most four digits are asked for, which keeps the int from overflowing. On
  // failure `out` may hold a partial number.
  Result<void> digits(std::size_t count, std::string_view part, int& out) {
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9')
        return unexpected_here(fmt::format("a digit of the {}", part));
      out = out * 10 + (m_text[m_pos] - '0');
      ++m_pos;
    }
    return ok();
  }

  // `accepted` lists alternatives for a single character, not a sequence. The error names just the
  // first, so a mismatch on "Tt" reports 'T'.
  Result<void> expect(std::string_view accepted) {
    if (m_pos >= m_text.size() || accepted.find(m_text[m_pos]) == std::string_view::npos)
      return unexpected_here(fmt::format("'{}'", accepted.substr(0, 1)));
    ++m_pos;
    return ok();
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

std::string Rfc3339Timestamp::to_string() const {
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
  if (nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its value: 5,000,000
    // becomes "005000000", then "005". The non-zero check above guarantees that a digit remains
    // after the point.
    std::string fraction = fmt::format("{:09}", nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    // Division and remainder of a negative number would both carry a minus sign, so the sign is
    // written separately: -330 prints as "-05:30", and -30 keeps its sign as "-00:30" although its
    // hour part is 0.
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
  }
  return out;
}

Result<Rfc3339Timestamp> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

}  // namespace palomire

// Reading JSON from outside: the nesting limit, the error texts, and JSON formatted on demand.
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "../support/deep_json.hpp"

namespace palomire {
namespace {

using testing::nested_objects;

// Wraps inner in depth pairs of brackets: arrays(2, "1") gives "[[1]]". Without inner the
// innermost array is empty, so arrays(256) is exactly 256 levels deep, while arrays(0) is an empty
// string and no JSON.
std::string arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

const std::string kTooDeep = "JSON nested deeper than 256 levels";

TEST(JsonDepth, NestingIsReadUpToTheLimitAndRefusedPastIt) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // The sums behind the less plain rows: 128 arrays around 128 objects make 256 levels, and one
  // more array makes 257. The siblings row holds 511 opening brackets but is just 1 + 255 deep. In
  // the last row the string is one escaped backslash, so the quote after it closes the string, and
  // the outer bracket plus 256 more makes 257.
  const Case cases[] = {
      {"arrays at the limit", arrays(256), true},
      {"arrays one past", arrays(257), false},
      {"objects at the limit", nested_objects(256), true},
      {"objects one past", nested_objects(257), false},
      {"mixed at the limit", arrays(128, nested_objects(128)), true},
      {"mixed one past", arrays(129, nested_objects(128)), false},
      {"far past, the depth that overflowed the stack", arrays(100000), false},
      {"siblings do not add up", "[" + arrays(255) + "," + arrays(255) + "]", true},
      // Brackets inside strings are text, not nesting.
      {"brackets in a string", R"(["[[[[)" + std::string(1000, '{') + R"("])", true},
      {"an escaped quote does not end the string", R"(["\")" + std::string(1000, '[') + R"("])",
       true},
      {"an escaped backslash does", R"(["\\",)" + arrays(256) + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The depth check alone, the reader and the parser that returns an optional must agree on each
    // text, so a limit changed in one of them shows here.
    auto depth = check_json_depth(c.text);
    auto read = read_json(c.text);
    EXPECT_EQ(bool(depth), c.readable);
    EXPECT_EQ(bool(read), c.readable);
    EXPECT_EQ(parse_json(c.text).has_value(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(depth.error_text(), kTooDeep);
      EXPECT_EQ(read.error_text(), kTooDeep);
    } else {
      // What was read can be copied and written out again as it came.
      const Json copy = *read;
      // The library's own parser is the reference; comparing the written text also shows a
      // difference in member order.
      EXPECT_EQ(copy.dump(), Json::parse(c.text).dump());
    }
  }
}

TEST(JsonDepth, TextThatIsNotJsonFailsWithTheParsersText) {
  // "]]]]" closes what was never opened. The depth check must not refuse it with its own text,
  // since the parser's error is expected. The last text is a string around a byte that UTF-8 does
  // not allow.
  for (const std::string text : {"", "[", "]]]]", "{\"a\":}", "[1,]", "nul", "\"\xff\""}) {
    SCOPED_TRACE(text);
    auto read = read_json(text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error_text().starts_with("[json.exception.parse_error.")) << read.error_text();
    EXPECT_FALSE(parse_json(text).has_value());
  }
  // The parser would take a NUL byte for the end of its input: the bytes after it would go
  // unread, so "{}" followed by anything would read as "{}".
  for (const std::string& text :
       {std::string("{}\0ignored?", 11), std::string("[1,\0", 4), std::string("\"a\0b\"", 5)}) {
    // The strings above are built with explicit lengths: from a bare literal the constructor stops
    // at the first NUL, and the first case would shrink to a valid "{}".
    SCOPED_TRACE(text);
    auto read = read_json(text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error_text().starts_with("JSON text holds a NUL byte at offset "))
        << read.error_text();
  }
  // Closing brackets without openers cannot hide an opener past the limit.
  EXPECT_EQ(check_json_depth(std::string(10, ']') + arrays(257)).error_text(), kTooDeep);
}

// Many members, some names repeated: past the few that are compared one by one.
std::string wide_object(std::size_t members) {
  // Names repeat after members / 2 + 1 of them. With 16 members there are nine names, k0 to k8;
  // the values 9 to 15 go to k0 to k6 a second time, so k0 must end up as 9.
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i)
    text += fmt::format(R"({}"k{}":{})", i ? "," : "", i % (members / 2 + 1), i);
  return text + "}";
}

TEST(JsonRead, BuildsWhatTheLibrarysOwnParserBuilds) {
  const std::string cases[] = {
      "null",
      "true",
      "-0",
      "1.5e300",
      "18446744073709551615",
      "-9223372036854775808",
      R"("caf\u00e9 \ud83d\ude00")",
      "[]",
      "{}",
      R"([1,[2,[3,{}]],{"a":[]}])",
      R"({"b":1,"a":2,"c":{"z":1,"y":[true,false,null]}})",
      // A repeated name keeps its first place and takes its last value.
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":[2]})",
      wide_object(15),
      wide_object(16),
      wide_object(17),
      wide_object(1000),
      nested_objects(200),
      arrays(100, wide_object(40)),
      "[" + wide_object(20) + "," + wide_object(20) + "]",
  };
  for (const auto& text : cases) {
    // The trace is cut to 80 characters because the wide and deep texts would flood a failure
    // message.
    SCOPED_TRACE(text.substr(0, 80));
    auto read = read_json(text);
    ASSERT_TRUE(read) << read.error_text();
    EXPECT_EQ(read->dump(), Json::parse(text).dump());
  }
}

// Handler for the library's event interface. Returning true asks the parser to go on; parse_error
// returns false to stop it. Objects and arrays both count as starts, which makes starts the number
// of openers reported.
struct EventCounter {
  int starts = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++starts, true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return ++starts, true; }
  bool end_array() { return true; }
  bool key(std::string&) { return true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }
};

TEST(JsonDepth, EventsAreReadUnderTheSameLimit) {
  EventCounter at_limit;
  EXPECT_TRUE(read_json_events(arrays(256), at_limit));
  EXPECT_EQ(at_limit.starts, 256);
  EventCounter past;
  EXPECT_FALSE(read_json_events(arrays(257), past));
  // Zero starts means the depth is checked over the whole text before the first event goes out;
  // checking while parsing would have reported 256 arrays first.
  EXPECT_EQ(past.starts, 0) << "nothing is reported of a text that is refused";
  // The depth is fine here and the text breaks off after the comma, so it is the parser that must
  // fail.
  EventCounter broken;
  EXPECT_FALSE(read_json_events("[1,", broken));
}

TEST(JsonText, FormatsCompactJsonWithInvalidUtf8Replaced) {
  // The byte E9 opens a three-byte UTF-8 sequence, but the string ends there, so one replacement
  // character takes its place.
  const Json value = {{"a", Json::array({1, "x"})}, {"bad", "caf\xe9"}};
  EXPECT_EQ(fmt::format("<{}>", JsonText{value}),
            "<{\"a\":[1,\"x\"],\"bad\":\"caf\xef\xbf\xbd\"}>");
}

}  // namespace
}  // namespace palomire

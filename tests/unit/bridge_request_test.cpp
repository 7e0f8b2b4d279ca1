// Reading a page's request text: the key is judged before anything of the request is parsed, and
// no text, however deep or malformed, gets further than the reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/deep_json.hpp"
#include "shell/bridge.hpp"

namespace palomire {
namespace {

using testing::nested_objects;

constexpr std::string_view kKey = "0123456789abcdefghij";
constexpr std::string_view kWrong = "0123456789abcdefghiX";

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The script's own shape.
std::string request(std::string_view key, const std::string& args, std::string_view cmd = "c") {
  return R"({"cmd":")" + std::string(cmd) + R"(","key":")" + std::string(key) + R"(","args":)" +
         args + "}";
}

using Status = PageRequest::Status;

// The request's number, which its answer carries back: read in the script's shape (where it
// leads) as in any other, and only when it is a request number.
TEST(BridgeRequest, TheRequestNumberIsReadInEveryShape) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::uint64_t> id;
    Status status = Status::Admitted;
  };
  const std::string k(kKey);
  const std::string tail = R"("cmd":"c","key":")" + k + R"(","args":{"a":1}})";
  const Case cases[] = {
      {"script shape", R"({"id":1408221907,)" + tail, 1408221907},
      {"script shape, fifteen digits", R"({"id":999999999999999,)" + tail, 999999999999999},
      {"no number", request(kKey, "{}"), std::nullopt},
      {"number elsewhere", R"({"cmd":"c","id":7,"key":")" + k + R"(","args":{}})", 7},
      {"sixteen digits", R"({"id":1000000000000000,)" + tail, std::nullopt},
      {"negative", R"({"id":-3,)" + tail, std::nullopt},
      {"a fraction", R"({"id":1.5,)" + tail, std::nullopt},
      {"a text", R"({"id":"7",)" + tail, std::nullopt},
      {"leading zero", R"({"id":07,)" + tail, std::nullopt, Status::Invalid},
      {"a later one that is not a number", R"({"id":7,"cmd":"c","key":")" + k + R"(","id":[1]})",
       std::nullopt},
      {"with a wrong key",
       R"({"id":12,"cmd":"c","key":")" + std::string(kWrong) + R"(","args":{}})", 12,
       Status::WrongKey},
      {"with no key", R"({"id":13,"cmd":"c","args":{}})", 13, Status::NoKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto reader : {read_page_request, read_any_page_request}) {
      const PageRequest read = reader(c.text, kKey);
      EXPECT_EQ(read.status, c.status);
      EXPECT_EQ(read.id, c.id);
      if (c.status == Status::Admitted) {
        EXPECT_EQ(read.command, "c");
      }
    }
  }
}

TEST(BridgeRequest, TheKeyIsJudgedBeforeTheArgumentsAreRead) {
  struct Case {
    std::string name;
    std::string text;
    Status status;
    std::string command;
    std::string key;   // for a wrong key: the key it carried
    std::string args;  // JSON text of what was read
    bool bytes = false;
  };
  const std::string k(kKey), w(kWrong);
  const Case cases[] = {
      {"script shape", request(kKey, R"({"a":[1]})"), Status::Admitted, "c", "", R"({"a":[1]})"},
      {"script shape, empty arguments", request(kKey, "{}"), Status::Admitted, "c", "", "{}"},
      {"script shape, wrong key", request(kWrong, R"({"a":1})"), Status::WrongKey, "c", w, "{}"},
      // With a wrong key nothing is built, but the text is read to its end: a later member may
      // carry the right key, so a text that is not JSON is refused as such.
      {"wrong key, broken arguments", request(kWrong, "{"), Status::Invalid, "", "", "{}"},
      {"wrong key, deep arguments", request(kWrong, nested_objects(100000)), Status::Invalid, "",
       "", "{}"},
      {"wrong key, then the right key and arguments again",
       request(kWrong, R"([1] ,"key":")" + k + R"(","args":[1])"), Status::Admitted, "c", "",
       "[1]"},
      {"right key, then a wrong key and arguments again",
       request(kKey, R"([1] ,"key":")" + w + R"(","args":[1])"), Status::WrongKey, "c", w, "{}"},
      {"wrong key, then a later command", request(kWrong, R"(1,"cmd":"d","key":")" + k + "\""),
       Status::Admitted, "d", "", "1"},
      {"right key, deep arguments", request(kKey, nested_objects(100000)), Status::Invalid, "c", "",
       "{}"},
      {"right key, arguments at the limit", request(kKey, arrays(255)), Status::Admitted, "c", "",
       arrays(255)},
      // The limit holds for the whole text, whose object is one level more than the arguments.
      {"right key, arguments one past the limit", request(kKey, arrays(256)), Status::Invalid, "",
       "", "{}"},
      {"right key, broken arguments", request(kKey, "{"), Status::Invalid, "c", "", "{}"},
      // The JSON parser would stop at a NUL byte and leave what follows unread.
      {"right key, a NUL byte after the arguments", request(kKey, std::string("{}\0x", 4)),
       Status::Invalid, "", "", "{}"},
      // Members after the arguments: read whole, where the last "key" counts.
      {"members after the arguments", request(kKey, R"(1,"x":2)"), Status::Admitted, "c", "", "1"},
      {"a later key replaces the first", request(kKey, R"(1,"key":")" + w + "\""), Status::WrongKey,
       "c", w, "{}"},
      // Other shapes.
      {"members in another order", R"({"args":[2],"key":")" + k + R"(","cmd":"c"})",
       Status::Admitted, "c", "", "[2]"},
      {"escaped command", R"({"cmd":"\u0063","key":")" + k + R"(","args":3})", Status::Admitted,
       "c", "", "3"},
      {"no arguments", R"({"cmd":"c","key":")" + k + R"("})", Status::Admitted, "c", "", "{}"},
      {"bytes payload", R"({"cmd":"c","key":")" + k + R"(","bytes":[1,2]})", Status::Admitted, "c",
       "", "{}", true},
      {"no key", R"({"cmd":"c","args":{}})", Status::NoKey, "c", "", "{}"},
      {"key not a text", R"({"cmd":"c","key":5,"args":{}})", Status::NoKey, "c", "", "{}"},
      {"a later key that is not a text", R"({"cmd":"c","key":")" + k + R"(","key":[1]})",
       Status::NoKey, "c", "", "{}"},
      {"other shape, wrong key", R"({"key":")" + w + R"(","cmd":"c","args":{"a":1}})",
       Status::WrongKey, "c", w, "{}"},
      {"other shape, deep", R"({"cmd":"c","args":)" + arrays(100000) + "}", Status::Invalid, "", "",
       "{}"},
      {"nested cmd and key do not count", R"({"args":{"cmd":"c","key":")" + k + R"("}})",
       Status::Invalid, "", "", "{}"},
      {"command not a text", R"({"cmd":{"c":1},"key":")" + k + R"("})", Status::Invalid, "", "",
       "{}"},
      {"not an object", R"(["cmd","c"])", Status::Invalid, "", "", "{}"},
      {"a text", R"("x")", Status::Invalid, "", "", "{}"},
      {"not JSON", R"({"cmd":"c","key":")" + k + R"(",)", Status::Invalid, "", "", "{}"},
      {"empty", "", Status::Invalid, "", "", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shorter path for the script's shape and the whole reading give one outcome.
    for (const auto reader : {read_page_request, read_any_page_request}) {
      const PageRequest read = reader(c.text, kKey);
      EXPECT_EQ(read.status, c.status);
      if (c.status != Status::Invalid) {
        EXPECT_EQ(read.command, c.command);
      }
      EXPECT_EQ(read.key, c.key);
      EXPECT_EQ(read.args, Json::parse(c.args));
      EXPECT_EQ(read.bytes_payload, c.bytes);
    }
  }
}

}  // namespace
}  // namespace palomire

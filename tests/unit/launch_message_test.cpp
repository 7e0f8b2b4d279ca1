// The launch message codec: the text format, the split rules on receipt and lossy UTF-8.
#include "services/single_instance/launch_message.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"
namespace palomire {
namespace {

using namespace std::string_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(LaunchMessage, EncodesDirectoryThenArgumentsJoinedWithBarAndOneNul) {
  // The s suffix matters in these tests: it keeps the NUL inside the string, where a plain literal
  // would be compared only up to it and a missing terminator would go unseen.
  EXPECT_EQ(encode_launch_message({"/home/u", {"/usr/bin/palomire", "palomire://open?x=1"}}),
            "/home/u|/usr/bin/palomire|palomire://open?x=1\0"s);
  EXPECT_EQ(encode_launch_message({"", {"/usr/bin/palomire"}}), "|/usr/bin/palomire\0"s);
  // The bar after the directory is always written; with no arguments nothing follows it.
  EXPECT_EQ(encode_launch_message({"/d", {}}), "/d|\0"s);
}

// A running instance of any version splits at every bar and decodes nothing, so the sender
// encodes the bars inside a part; a deep link then arrives as one argument.
TEST(LaunchMessage, BarsInsidePartsAreSentPercentEncodedAndArriveWhole) {
  const struct {
    LaunchMessage message;
    std::string text;
    // What the receiver gets as arguments after decoding. They keep "%7C" as text, since the
    // decoder does not turn it back into a bar.
    std::vector<std::string> received;
  } cases[] = {
      {{"/d", {"/bin/p", "palomire://open?a|b"}},
       "/d|/bin/p|palomire://open?a%7Cb\0"s,
       {"/bin/p", "palomire://open?a%7Cb"}},
      {{"/d", {"/bin/p", "||", "|x|"}},
       "/d|/bin/p|%7C%7C|%7Cx%7C\0"s,
       {"/bin/p", "%7C%7C", "%7Cx%7C"}},
      // The directory too: a bar there would shift every argument.
      {{"/a|b", {"/bin/p", "palomire://x"}},
       "/a%7Cb|/bin/p|palomire://x\0"s,
       {"/bin/p", "palomire://x"}},
      // A "%7C" that was there already is sent as it is.
      {{"/d", {"/bin/p", "a%7Cb"}}, "/d|/bin/p|a%7Cb\0"s, {"/bin/p", "a%7Cb"}},
      // Mended UTF-8 is encoded as well.
      {{"/d", {"\xff|"}}, "/d|" + kFffd + "%7C" + "\0"s, {kFffd + "%7C"}},
  };
  // Each row is checked in both directions. If the bar in "/a|b" were sent bare, the receiver
  // would read "/a" as the directory and "b" as the first argument, pushing "/bin/p" to second
  // place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_launch_message(c.message), c.text);
    const auto decoded = decode_launch_message(kLaunchMessageKind, c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->arguments, c.received);
  }
}

TEST(LaunchMessage, EncodingMakesEveryPartValidUtf8) {
  // Parts are mended one by one: the lone C3 at the end of "a\xc3" becomes one replacement
  // character, while C3 BC is a complete sequence and stays.
  EXPECT_EQ(encode_launch_message({"/tmp/\xff", {"a\xc3", "\xc3\xbc"}}),
            "/tmp/" + kFffd + "|a" + kFffd + "|\xc3\xbc" + "\0"s);
}

struct DecodeCase {
  // Becomes part of the test's name, so it may hold letters and digits but no blanks or dashes.
  const char* name;
  // A std::string and not a char pointer, because the data holds NUL bytes, sometimes with more
  // text behind them.
  std::string data;
  std::string directory;
  std::vector<std::string> arguments;
};

class LaunchMessageDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(LaunchMessageDecode, SplitsAsSpecified) {
  const auto& c = GetParam();
  const auto message = decode_launch_message(kLaunchMessageKind, c.data);
  // Must be an ASSERT: the lines below dereference the optional.
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->working_directory, c.directory);
  EXPECT_EQ(message->arguments, c.arguments);
}

// A bar announces an argument even when nothing follows it: "/d|" gives one empty argument,
// "/home/u" gives none. A message encoded with no arguments, "/d|", therefore comes back with one
// empty argument. In the last row E2 82 still lacks its third byte; the bar cannot be that byte,
// so it must be read again as a separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchMessageDecode,
    testing::Values(
        DecodeCase{"DirectoryAndArguments",
                   "/home/u|/bin/p|palomire://x\0"s,
                   "/home/u",
                   {"/bin/p", "palomire://x"}},
        DecodeCase{"NoBarIsAllDirectory", "/home/u\0"s, "/home/u", {}},
        DecodeCase{"EmptyTextIsEmptyDirectory", ""s, "", {}}, DecodeCase{"OnlyNul", "\0"s, "", {}},
        DecodeCase{"TrailingBarGivesOneEmptyArgument", "/d|\0"s, "/d", {""}},
        DecodeCase{"EmptyArgumentsKept", "/d|/bin/p||\0"s, "/d", {"/bin/p", "", ""}},
        DecodeCase{"BarInsideAnArgumentSplitsIt", "/d|/bin/p|a|b\0"s, "/d", {"/bin/p", "a", "b"}},
        DecodeCase{"BarInsideTheDirectorySplitsIt", "/a|b|/bin/p\0"s, "/a", {"b", "/bin/p"}},
        DecodeCase{"ReadUpToTheFirstNul", "/d|/bin/p\0|ignored\0"s, "/d", {"/bin/p"}},
        DecodeCase{"MissingNulReadsAll", "/d|/bin/p"s, "/d", {"/bin/p"}},
        DecodeCase{"Utf8Kept",
                   "/h/\xc3\xbcn\xc3\xaf|\xf0\x9d\x84\x9e\0"s,
                   "/h/\xc3\xbcn\xc3\xaf",
                   {"\xf0\x9d\x84\x9e"}},
        DecodeCase{"InvalidUtf8Replaced", "/\xff|a\xc3|b\0"s, "/" + kFffd, {"a" + kFffd, "b"}},
        // A broken sequence must not swallow the separator that follows it.
        DecodeCase{"TruncatedSequenceBeforeBar", "\xe2\x82|x\0"s, kFffd, {"x"}}),
    [](const testing::TestParamInfo<DecodeCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(LaunchMessage, OtherKindsAreNotLaunchMessages) {
  // 1541 and 1543 are the neighbours of 0x606, which is 1542. The last value, 0x10606, has the
  // same low 16 bits, so a comparison that cut the kind to 16 bits would wrongly accept it.
  for (std::uint32_t kind : {0u, 1u, 1541u, 1543u, 0x606u + 0x10000u}) {
    EXPECT_FALSE(decode_launch_message(kind, "/d|/bin/p\0"s).has_value()) << kind;
  }
  // Pinned as a number because sender and receiver are separate processes that must agree on it;
  // changing the constant alone would break a running instance of another version.
  EXPECT_EQ(kLaunchMessageKind, 0x606u);
}

TEST(LaunchMessage, RoundTripsArgumentsWithoutBars) {
  // The empty last argument survives because the encoded text ends in a bar, which the decoder
  // reads as one more, empty, argument. The blank in the directory and the upper-case scheme must
  // pass unchanged.
  const LaunchMessage message{"/home/u/dir a", {"/usr/bin/palomire", "PALOMIRE://open", ""}};
  EXPECT_EQ(decode_launch_message(kLaunchMessageKind, encode_launch_message(message)), message);
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string lossy;
};

class Utf8Lossy : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  // Ties the two functions together: a text is valid exactly when the lossy conversion leaves it
  // alone.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy);
}

// The number of replacements follows from how far a sequence is valid. E2 82 is a good start that
// breaks off, so it gives one. After F4 only 80 to 8F may follow, so F4 90 80 80 fails at once and
// each of its four bytes is replaced by itself. Literals such as "\xff" "a" are split because the
// "a" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    testing::Values(Utf8Case{"Ascii", "abc", "abc"}, Utf8Case{"TwoByte", "\xc3\xbc", "\xc3\xbc"},
                    Utf8Case{"ThreeByte", "\xe2\x82\xac", "\xe2\x82\xac"},
                    Utf8Case{"FourByte", "\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"},
                    Utf8Case{"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
                    Utf8Case{"LoneContinuation", "\x80", kFffd},
                    Utf8Case{"InvalidLeadByte",
                             "\xff"
                             "a",
                             kFffd + "a"},
                    Utf8Case{"OverlongTwoByte", "\xc0\xaf", kFffd + kFffd},
                    // E0 needs A0..BF next, so 80 is an error and is read again on its own.
                    Utf8Case{"OverlongThreeByte", "\xe0\x80\xaf", kFffd + kFffd + kFffd},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", kFffd + kFffd + kFffd},
                    Utf8Case{"AboveLargest", "\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                    Utf8Case{"TruncatedIsOneReplacement",
                             "\xe2\x82"
                             "a",
                             kFffd + "a"},
                    Utf8Case{"TruncatedAtEnd", "a\xf0\x9d\x84", "a" + kFffd},
                    Utf8Case{"NulIsValid", "a\0b"s, "a\0b"s}),
    [](const testing::TestParamInfo<Utf8Case>& param_info) {
      return std::string(param_info.param.name);
    });

// The validator takes its own fast path over ASCII and multi-byte sequences; it must say "valid"
// exactly where the decoder changes nothing. Every sequence of up to three bytes drawn from the
// bytes where the boundaries lie, after ASCII prefixes of 0 to 9 bytes (so that sequences straddle
// the validator's eight-byte steps), and four-byte sequences around the F0 and F4 limits.
TEST(Utf8Validator, AgreesWithTheDecoderOnEveryBoundary) {
  // These 24 bytes give 24 + 576 + 13824 = 14424 tails of one to three bytes. They sit on both
  // sides of the points where a byte changes its role, such as 7F and 80, or C1 and C2.
  const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                            0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                            0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> tails;
  for (const unsigned char a : edges) {
    // Built from a count and a character, so that the byte 00 becomes a string of length one and
    // not an empty one.
    tails.emplace_back(1, static_cast<char>(a));
    for (const unsigned char b : edges) {
      tails.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (const unsigned char c : edges) {
        tails.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  // After F0 the second byte must be 90 to BF, after F4 it must be 80 to 8F. The four second bytes
  // lie on the edges of both ranges, so each lead gets two good and two bad sequences.
  for (const unsigned char lead : {0xF0, 0xF4}) {
    for (const unsigned char second : {0x80, 0x8F, 0x90, 0xBF}) {
      tails.push_back({static_cast<char>(lead), static_cast<char>(second), '\x80', '\x80'});
    }
  }
  for (size_t prefix = 0; prefix <= 9; ++prefix) {
    for (const auto& tail : tails) {
      const std::string bytes = std::string(prefix, 'a') + tail;
      // An ASSERT, so that one mistake stops the loop instead of reporting thousands of sequences.
      // PrintToString keeps the odd bytes readable.
      ASSERT_EQ(is_valid_utf8(bytes), utf8_lossy(bytes) == bytes) << testing::PrintToString(bytes);
    }
  }
}

}  // namespace
}  // namespace palomire

namespace palomire {
namespace {

using namespace std::string_literals;

TEST(ActivationToken, TravelsAsItsTextAndOneNul) {
  EXPECT_EQ(encode_activation_token("kwin-7_TIME123"), "kwin-7_TIME123\0"s);
  // Comparing the optional with plain text also fails when nothing was decoded.
  EXPECT_EQ(decode_activation_token(kActivationTokenKind, encode_activation_token("abc")), "abc");
}

TEST(ActivationToken, OnlyItsOwnKindWithAWordOfPrintableAsciiIsAToken) {
  const struct {
    const char* name;
    std::uint32_t kind;
    std::string data;
    // nullopt means the message is refused.
    std::optional<std::string> token;
  } cases[] = {
      {"wayland token", kActivationTokenKind, "0b9f2c1e-3e5a\0"s, "0b9f2c1e-3e5a"},
      {"x11 startup id", kActivationTokenKind, "launcher/palomire/12-0-host_TIME4711"s,
       "launcher/palomire/12-0-host_TIME4711"},
      {"read up to the NUL", kActivationTokenKind, "abc\0def"s, "abc"},
      {"launch message kind", kLaunchMessageKind, "abc\0"s, std::nullopt},
      {"another kind", 7, "abc\0"s, std::nullopt},
      {"empty", kActivationTokenKind, "\0"s, std::nullopt},
      {"blank inside", kActivationTokenKind, "a b\0"s, std::nullopt},
      {"control byte", kActivationTokenKind, "a\nb\0"s, std::nullopt},
      {"not ascii", kActivationTokenKind, "\xc3\xbc\0"s, std::nullopt},
      {"longest", kActivationTokenKind, std::string(kMaxActivationTokenBytes, 'x'),
       std::string(kMaxActivationTokenBytes, 'x')},
      {"too long", kActivationTokenKind, std::string(kMaxActivationTokenBytes + 1, 'x'),
       std::nullopt},
  };
  // The startup id row and the longest row carry no NUL, so a missing terminator is accepted. A
  // token one byte over the limit is refused whole, not cut to length.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_activation_token(c.kind, c.data), c.token) << c.name;
  }
  // A token message is no launch message.
  EXPECT_EQ(decode_launch_message(kActivationTokenKind, "/d|a\0"s), std::nullopt);
}

TEST(ActivationToken, TheEnvironmentsWaylandTokenComesBeforeTheStartupId) {
  // "bad token" holds a blank and so is no token; the lookup must then move on to the second
  // variable instead of giving up. Empty values count as no token, and the result is an empty
  // string when neither variable helps.
  const struct {
    const char* name;
    const char* wayland;  // nullptr: unset
    const char* x11;
    std::string token;
  } cases[] = {
      {"neither", nullptr, nullptr, ""},
      {"wayland only", "wl-1", nullptr, "wl-1"},
      {"x11 only", nullptr, "x-1_TIME5", "x-1_TIME5"},
      {"both", "wl-2", "x-2_TIME5", "wl-2"},
      {"wayland one unusable", "bad token", "x-3_TIME5", "x-3_TIME5"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed for each row, so nothing from the row before leaks into
    // the next.
    for (const auto& [name, value] :
         {std::pair{"XDG_ACTIVATION_TOKEN", c.wayland}, std::pair{"DESKTOP_STARTUP_ID", c.x11}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(activation_token_from_environment(), c.token) << c.name;
  }
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
}

}  // namespace
}  // namespace palomire

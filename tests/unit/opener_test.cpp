// The open-externally pattern: the few comparisons that stand for it give what the pattern itself
// gives, on every short target over the characters that matter, and take no time on long ones.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "services/opener/opener_service.hpp"

namespace palomire {
namespace {

// The pattern as written, run by a backtracking engine: safe only on short texts like these.
const std::regex kPattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);

bool pattern_matches(const std::string& target) {
  return std::regex_search(target, kPattern, std::regex_constants::match_continuous);
}

TEST(OpenTarget, AgreesWithThePatternOnEveryShortTarget) {
  const std::vector<std::string> heads = {
      "",       "mailto:",   "tel:",     "http://",  "https://", "http:/", "https:/",
      "https:", "httpx://",  "HTTP://",  "Mailto:",  "tel",      " tel:",  "ftp://",
      "xtel:",  "https://x", "mailto:a", "tel:tel:", "httpss://"};
  // Word characters of each kind, characters "." takes, and those it does not.
  const std::string alphabet = std::string("aZ7_-/ \xe2") + '\n' + '\r';
  std::vector<std::string> tails = {""};
  for (std::size_t length = 1, begin = 0; length <= 3; ++length) {
    const std::size_t end = tails.size();
    for (std::size_t i = begin; i < end; ++i)
      for (char c : alphabet) tails.push_back(tails[i] + c);
    begin = end;
  }
  int matched = 0;
  for (const auto& head : heads) {
    for (const auto& tail : tails) {
      const std::string target = head + tail;
      const bool expected = pattern_matches(target);
      matched += expected;
      ASSERT_EQ(open_target_allowed(target), expected) << testing::PrintToString(target);
    }
  }
  EXPECT_GT(matched, 0);  // the table reaches both answers
}

TEST(OpenTarget, LongTargetsAreJudgedByTheirFirstBytes) {
  const std::string tail(16 * 1024 * 1024, 'a');
  EXPECT_TRUE(open_target_allowed("https://example.com/" + tail));
  EXPECT_TRUE(open_target_allowed("mailto:" + tail));
  EXPECT_FALSE(open_target_allowed("file:///" + tail));
  EXPECT_FALSE(open_target_allowed("https://\n" + tail));
  EXPECT_FALSE(open_target_allowed(std::string(16 * 1024 * 1024, '\n')));
}

}  // namespace
}  // namespace palomire

// Semantic versions: the grammar and the precedence of Semantic Versioning 2.0.0.
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace palomire {

// GoogleTest finds this through the namespace of its argument, so it stands in palomire itself and
// not in the unnamed namespace below, where that lookup would miss it. Failed comparisons then
// show the version text.
void PrintTo(const SemVer& version, std::ostream* out) { *out << version.to_string(); }

namespace {

// Records a failure for text that does not parse and still returns a default SemVer; the ASSERT_
// macros cannot be used in a function that returns a value.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error_text();
  return parsed ? *parsed : SemVer{};
}

TEST(SemVer, ParsesTheParts) {
  // The first hyphen opens the pre-release part, so the later one in x-y belongs to its
  // identifier. Build identifiers stay text, which keeps the zeros of 007.
  SemVer parsed = v("1.20.300-rc.1.x-y+build.007.z");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 20u);
  EXPECT_EQ(parsed.patch, 300u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "007", "z"}));
  EXPECT_EQ(parsed.to_string(), "1.20.300-rc.1.x-y+build.007.z");
  // This is 2^64 - 1, the largest number a part can hold; one more is refused in the next test.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemVer, RefusesWhatTheGrammarDoesNot) {
  const std::string_view bad[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-a..b",
      "1.2.3-01",
      "1.2.3-a_b",
      "1.2.3+a..b",
      "1.2.-3",
      "1.2.3-rc+",
      "18446744073709551616.0.0",
      "1.2.3-é",
  };
  for (auto text : bad) EXPECT_FALSE(parse_semver(text)) << "accepted: " << text;
  EXPECT_EQ(parse_semver("1.2.x").error_text(),
            "unexpected character 'x' at offset 4 in version \"1.2.x\"");
  // Leading zeros are fine in build metadata and in alphanumeric pre-release identifiers.
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  EXPECT_TRUE(parse_semver("1.2.3-0a"));
}

// Precedence in the standard ignores build metadata, but the comparison operators here use it to
// break ties, so that versions differing only in build still have a fixed order: 1.0.0 < 1.0.0+1 <
// 1.0.0+01 < 1.0.0+2 < 1.0.0+10 < 1.0.0+a.
TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each version ranks strictly below the next; the first part is item 11's own example.
  const std::string_view ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
      "1.0.0+01",    "1.0.0+2",       "1.0.0+10",
      "1.0.0+a",     "1.0.0+a.1",     "1.0.1",
      "1.1.0",       "2.0.0",         "2.13.1-rc.1",
      "2.13.1",      "2.13.2",        "2.14.0-beta.1",
      "2.14.0",      "10.0.0",
  };
  // Compares each version with all later ones, not just its neighbour, so an order that is not
  // transitive shows: 23 entries give 253 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_LT(v(ascending[i]), v(ascending[j])) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(v(ascending[j]), v(ascending[i])) << ascending[j] << " > " << ascending[i];
    }
    EXPECT_EQ(v(ascending[i]), v(ascending[i]));
  }
}

}  // namespace
}  // namespace palomire

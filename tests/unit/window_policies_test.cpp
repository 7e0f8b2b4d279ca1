// The schedules and choices behind a client window's recovery, zoom and capture requests.
#include <gtest/gtest.h>

#include <map>

#include "shell/load_backoff.hpp"
#include "shell/media_permission.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {
namespace {

using namespace std::chrono_literals;

// Runs the recovery, zoom and capture policies over tables of literal cases, with no window and no
// waiting. RetryBackoff and CrashGuard carry state from call to call, so the order of calls within
// a case is part of the test, and reset() must bring back the first delay. The crash guard is told
// the time of each end instead of reading a clock. The zoom and media functions get what they need
// as arguments, including a lookup for answers already kept.
TEST(RetryBackoff, StartsWithinTwoSecondsAndNeverWaitsMoreThanThirty) {
  RetryBackoff backoff;
  // The delay doubles until the cap: after 16 s comes 30, not 32, and it stays there.
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (auto delay : expected) EXPECT_EQ(backoff.next_delay(), delay);
  backoff.reset();
  EXPECT_EQ(backoff.next_delay(), 1s);
}

TEST(CrashGuard, ReloadsLaterEachTimeThenGivesUpWithinTheSpan) {
  const auto t0 = CrashGuard::Clock::time_point() + 1000s;
  // An end counts for less than 60 s. At 59 s both earlier ends still count and the guard gives
  // up; at 60 s the one at 0 s has dropped out, leaving one and the 4000 ms delay; at 200 s none
  // is left and the delay is 500 ms again.
  const struct {
    const char* what;
    std::vector<std::chrono::seconds> ends;  // after t0
    std::optional<std::chrono::milliseconds> last;
  } cases[] = {
      {"first end", {0s}, 500ms},
      {"second end soon after", {0s, 5s}, 4000ms},
      {"third end within the span", {0s, 5s, 59s}, std::nullopt},
      {"the first end has left the span", {0s, 5s, 60s}, 4000ms},
      {"all earlier ends have left it", {0s, 5s, 200s}, 500ms},
  };
  for (const auto& c : cases) {
    CrashGuard guard;
    std::optional<std::chrono::milliseconds> last;
    // Each end is reported in order, but only the answer to the last one is compared.
    for (auto at : c.ends) last = guard.ended(t0 + at);
    EXPECT_EQ(last, c.last) << c.what;
  }
  CrashGuard guard;
  for (auto at : {0s, 1s, 2s}) (void)guard.ended(t0 + at);
  // The three ends above have used up the attempts, so the 500 ms below can come only from the
  // reset.
  guard.reset();
  EXPECT_EQ(guard.ended(t0 + 3s), 500ms) << "after the user's reload";
}

TEST(ZoomSteps, StepThroughTheBrowsersLevelsAndStopAtTheEnds) {
  // A value between levels moves to its neighbour: 1.15 goes to 1.2 or 1.1. 1.0999 is taken as
  // 1.1, so a step in gives 1.2 and not a barely visible 1.1. Values out of range are clamped
  // before the step: 9.0 counts as 3.0 and goes out to 2.4, and 0.01 counts as 0.3 and goes in to
  // 0.5.
  const struct {
    double from;
    ZoomDirection direction;
    double expected;
  } cases[] = {
      {1.0, ZoomDirection::In, 1.1},    {1.0, ZoomDirection::Out, 0.9},
      {1.1, ZoomDirection::Out, 1.0},   {0.9, ZoomDirection::In, 1.0},
      {1.0999, ZoomDirection::In, 1.2}, {1.15, ZoomDirection::In, 1.2},
      {1.15, ZoomDirection::Out, 1.1},  {3.0, ZoomDirection::In, 3.0},
      {0.3, ZoomDirection::Out, 0.3},   {9.0, ZoomDirection::Out, 2.4},
      {0.01, ZoomDirection::In, 0.5},   {2.4, ZoomDirection::In, 3.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(next_zoom(c.from, c.direction), c.expected)
        << c.from << (c.direction == ZoomDirection::In ? " in" : " out");
  // A kept value that is not a level the user could choose.
  EXPECT_DOUBLE_EQ(clamp_zoom(std::numeric_limits<double>::quiet_NaN()), 1.0);
  // Infinity falls back to 1.0 like NaN, and not to the upper limit as the finite 100.0 does.
  EXPECT_DOUBLE_EQ(clamp_zoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_DOUBLE_EQ(clamp_zoom(100.0), 3.0);
  EXPECT_DOUBLE_EQ(clamp_zoom(-1.0), 0.3);
  // Clamping only limits the range; it does not round to a level.
  EXPECT_DOUBLE_EQ(clamp_zoom(1.33), 1.33);
}

TEST(MediaDecision, OnlyTheClientIsAskedAndOnlyForKindsNotYetAnswered) {
  using V = MediaDecision::Verdict;
  const MediaKind cam = MediaKind::Camera;
  const MediaKind mic = MediaKind::Microphone;
  const MediaKind screen = MediaKind::Screen;
  // One refusal decides the whole request, even while another kind is still unanswered. Kept
  // answers do not help another origin, and to_ask is filled only when the verdict is Ask.
  const struct {
    const char* what;
    std::vector<MediaKind> requested;
    bool from_client;
    std::map<MediaKind, bool> kept;
    V verdict;
    std::vector<MediaKind> to_ask;
  } cases[] = {
      {"nothing kept", {cam, mic}, true, {}, V::Ask, {cam, mic}},
      {"camera kept", {cam, mic}, true, {{cam, true}}, V::Ask, {mic}},
      {"both allowed", {cam, mic}, true, {{cam, true}, {mic, true}}, V::Allow, {}},
      {"one refused", {cam, mic}, true, {{mic, false}}, V::Deny, {}},
      {"screen apart", {screen}, true, {{cam, true}, {mic, true}}, V::Ask, {screen}},
      {"another origin", {cam}, false, {{cam, true}}, V::Deny, {}},
      {"another origin, nothing kept", {mic}, false, {}, V::Deny, {}},
      {"nothing requested", {}, true, {}, V::Deny, {}},
  };
  for (const auto& c : cases) {
    auto decision = decide_media(c.requested, c.from_client, [&](MediaKind kind) {
      auto it = c.kept.find(kind);
      // No value means never answered, which differs from a kept false. The explicit optional
      // gives both branches a common type.
      return it == c.kept.end() ? std::nullopt : std::optional<bool>(it->second);
    });
    EXPECT_EQ(decision.verdict, c.verdict) << c.what;
    EXPECT_EQ(decision.to_ask, c.to_ask) << c.what;
  }
}

TEST(MediaDecision, TheQuestionNamesTheProgramAndWhatIsAsked) {
  const struct {
    std::vector<MediaKind> kinds;
    const char* expected;
  } cases[] = {
      {{MediaKind::Camera}, "Allow Palomire to use your camera?"},
      {{MediaKind::Microphone}, "Allow Palomire to use your microphone?"},
      {{MediaKind::Camera, MediaKind::Microphone},
       "Allow Palomire to use your camera and your microphone?"},
      {{MediaKind::Screen}, "Allow Palomire to share your screen?"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_question("Palomire", c.kinds), c.expected);
}

}  // namespace
}  // namespace palomire

// The schedules and choices behind a client window's recovery, zoom, capture requests and pop-ups.
#include <gtest/gtest.h>

#include <map>

#include "shell/load_backoff.hpp"
#include "shell/media_permission.hpp"
#include "shell/new_window_policy.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {
namespace {

using namespace std::chrono_literals;

// next_delay() both returns the current wait and moves on to the next. The wait doubles up to 16
// s, and the next doubling, 32 s, is held at 30 s from then on. reset() starts again at 1 s.
TEST(RetryBackoff, StartsWithinTwoSecondsAndNeverWaitsMoreThanThirty) {
  RetryBackoff backoff;
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (auto delay : expected) EXPECT_EQ(backoff.next_delay(), delay);
  backoff.reset();
  EXPECT_EQ(backoff.next_delay(), 1s);
}

// The guard counts the ends inside a sliding span: the first is answered with 500 ms, the second
// with 4000 ms and the third with nullopt, which means no further reload. An end 59 s old still
// counts, one exactly 60 s old does not, so {0s, 5s, 60s} leaves two and gives 4000 ms. At 200 s
// only the new end is left and the wait is 500 ms again.
TEST(CrashGuard, ReloadsLaterEachTimeThenGivesUpWithinTheSpan) {
  // The guard is given its times by the caller, so the test covers minutes without sleeping.
  const auto t0 = CrashGuard::Clock::time_point() + 1000s;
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
    // A guard remembers earlier ends, so each case needs a new one.
    CrashGuard guard;
    std::optional<std::chrono::milliseconds> last;
    // The earlier calls only build up the history; the answer to the last end is the one compared.
    for (auto at : c.ends) last = guard.ended(t0 + at);
    EXPECT_EQ(last, c.last) << c.what;
  }
  CrashGuard guard;
  // Three ends in two seconds bring the guard to the point of giving up. After reset() the end at
  // 3 s counts as a first one, though the others are still within the span.
  for (auto at : {0s, 1s, 2s}) (void)guard.ended(t0 + at);
  guard.reset();
  EXPECT_EQ(guard.ended(t0 + 3s), 500ms) << "after the user's reload";
}

// A step goes to the next level beyond the current value, and a value close to a level counts as
// that level: 1.0999 steps in to 1.2, not to 1.1. From 1.15, between two levels, it goes to the
// neighbour on the chosen side. A value out of range steps as if from the nearest end, so 9.0 goes
// out from 3.0 to 2.4 and 0.01 goes in from 0.3 to 0.5.
TEST(ZoomSteps, StepThroughTheBrowsersLevelsAndStopAtTheEnds) {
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
  // Infinity falls back to 1.0 like NaN and is not held at the upper end; only finite values are
  // limited to 0.3 and 3.0.
  EXPECT_DOUBLE_EQ(clamp_zoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_DOUBLE_EQ(clamp_zoom(100.0), 3.0);
  EXPECT_DOUBLE_EQ(clamp_zoom(-1.0), 0.3);
  // Clamping does not round to a level, so a value within the range is kept as it is.
  EXPECT_DOUBLE_EQ(clamp_zoom(1.33), 1.33);
}

// One kept refusal denies the whole request without asking about the other kinds. A page that is
// not the client is denied even where the camera was allowed, and an empty request is denied too.
// Otherwise the kinds without a kept answer are asked about, and Allow is given only when none is
// left. Answers for camera and microphone do not cover the screen.
TEST(MediaDecision, OnlyTheClientIsAskedAndOnlyForKindsNotYetAnswered) {
  using V = MediaDecision::Verdict;
  const MediaKind cam = MediaKind::Camera;
  const MediaKind mic = MediaKind::Microphone;
  const MediaKind screen = MediaKind::Screen;
  const struct {
    const char* what;
    std::vector<MediaKind> requested;
    bool from_client;
    // A kind absent from the map has not been answered yet, which differs from an entry holding
    // false, a refusal.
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
      // The explicit optional is needed because nullopt and a plain bool have no common type for
      // the conditional. It also makes the lambda return optional<bool>, so that "not answered"
      // can be told from "refused".
      return it == c.kept.end() ? std::nullopt : std::optional<bool>(it->second);
    });
    EXPECT_EQ(decision.verdict, c.verdict) << c.what;
    EXPECT_EQ(decision.to_ask, c.to_ask) << c.what;
  }
}

// Several kinds are joined into one question, each with its own "your", and the screen is shared
// where the others are used. The program's name comes from the caller.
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

constexpr const char* kClientBase = "https://client.example/palomire/web/";

// Nothing opens without both a gesture and a nonzero activation. After that the target's origin
// decides. An address of the client needs a requester of the client's origin and a count below the
// cap, and then gets a client window. Any other address goes to the browser, whoever asks and
// whatever the count. Origins are compared whole, so another scheme or port is another origin,
// while the requester's path plays no part.
TEST(NewWindowPolicy, OpensAClientWindowOnlyForTheClientsOwnDocumentsWithAUserGesture) {
  using A = NewWindowAction;
  const std::string client_page = kClientBase;
  const struct {
    const char* what;
    const char* target;
    std::optional<std::string> requester;
    bool gesture;
    std::uint64_t activation;
    // The cap is exclusive: with kMaxPageOpenedWindows - 1 windows open one more is allowed, with
    // kMaxPageOpenedWindows none.
    std::size_t page_opened;
    A expected;
  } cases[] = {
      {"the client's page, a client address", "https://client.example/palomire/web/?chat=1",
       client_page, true, 1, 0, A::ClientWindow},
      {"the client's origin only (a referrer cut to it)", "https://client.example/other",
       "https://client.example/", true, 1, 0, A::ClientWindow},
      {"the client's page, another origin", "https://elsewhere.example/a", client_page, true, 1, 0,
       A::Browser},
      {"the client's host over http is another origin", "http://client.example/palomire/web/",
       client_page, true, 1, 0, A::Browser},
      {"a mail address", "mailto:someone@example.invalid", client_page, true, 1, 0, A::Browser},
      {"no user gesture", "https://client.example/palomire/web/", client_page, false, 1, 0,
       A::Nothing},
      {"no gesture, another origin", "https://elsewhere.example/a", client_page, false, 1, 0,
       A::Nothing},
      {"no activation of the user seen yet", "https://elsewhere.example/a", client_page, true, 0, 0,
       A::Nothing},
      {"a frame of another origin, a client address", "https://client.example/palomire/web/?x",
       "https://framed.example/", true, 1, 0, A::Nothing},
      {"a frame on another port of the client's host", "https://client.example/palomire/web/",
       "https://client.example:8443/", true, 1, 0, A::Nothing},
      {"a frame of an opaque origin", "https://client.example/palomire/web/", "null", true, 1, 0,
       A::Nothing},
      {"an unnamed frame, a client address", "https://client.example/palomire/web/", std::nullopt,
       true, 1, 0, A::Nothing},
      {"a frame of another origin, its own address", "https://framed.example/more",
       "https://framed.example/", true, 1, 0, A::Browser},
      {"an unnamed frame, another origin", "https://framed.example/more", std::nullopt, true, 1, 0,
       A::Browser},
      {"below the cap", "https://client.example/palomire/web/", client_page, true, 1,
       kMaxPageOpenedWindows - 1, A::ClientWindow},
      {"at the cap", "https://client.example/palomire/web/", client_page, true, 1,
       kMaxPageOpenedWindows, A::Nothing},
      {"the cap is for client windows only", "https://elsewhere.example/a", client_page, true, 1,
       kMaxPageOpenedWindows, A::Browser},
  };
  for (const auto& c : cases) {
    // The policy remembers which activation has been used. Nearly all cases carry activation 1, so
    // a shared policy would refuse those that follow the first window opened.
    NewWindowPolicy policy(*Url::parse(kClientBase));
    NewWindowRequest request;
    request.target_url = c.target;
    // When no requester is named, the field keeps its default, and the policy must not take that
    // for the client.
    if (c.requester) request.requester = *c.requester;
    request.user_gesture = c.gesture;
    request.activation = c.activation;
    request.page_opened_windows = c.page_opened;
    const NewWindowDecision decision = policy.new_window(request);
    EXPECT_EQ(decision.action, c.expected) << c.what << ": " << decision.reason;
    // The reason has to name the target for refusals as well as for openings. These targets are
    // short enough to appear uncut.
    EXPECT_NE(decision.reason.find(c.target), std::string::npos)
        << c.what << ": " << decision.reason;
  }
}

// One click, whatever the page asks for in it, opens one thing; what is refused does not use the
// click up; the user's navigations away and the page's requests share it.
TEST(NewWindowPolicy, EachActivationOfTheUserOpensOneThingAtMost) {
  using A = NewWindowAction;
  enum class Kind { Window, Navigation };
  const std::string client_page = kClientBase;
  const std::string framed = "https://framed.example/";
  // Activation 1 is spent by the first window, so two more windows and a navigation get nothing.
  // Activation 2 survives the refusal of a client address to the foreign frame and is spent on the
  // browser one step later. Activation 3 survives the script's navigation and is spent by the
  // user's, which also blocks the window after it. Activation 2 is then refused as older than the
  // last one used, while 7 is accepted, so the numbers may skip.
  const struct Step {
    Kind kind;
    const char* target;
    std::string requester;  // for a window; for a navigation "user" or "script"
    std::uint64_t activation;
    A expected;
  } steps[] = {
      {Kind::Window, "https://client.example/palomire/web/?1", client_page, 1, A::ClientWindow},
      {Kind::Window, "https://elsewhere.example/1", client_page, 1, A::Nothing},
      {Kind::Window, "https://client.example/palomire/web/?2", client_page, 1, A::Nothing},
      {Kind::Navigation, "https://elsewhere.example/nav", "user", 1, A::Nothing},
      // A refusal of the next click does not use it up.
      {Kind::Window, "https://client.example/palomire/web/?3", framed, 2, A::Nothing},
      {Kind::Window, "https://elsewhere.example/2", framed, 2, A::Browser},
      {Kind::Window, "https://elsewhere.example/3", framed, 2, A::Nothing},
      {Kind::Navigation, "https://elsewhere.example/script", "script", 3, A::Nothing},
      {Kind::Navigation, "https://elsewhere.example/nav", "user", 3, A::Browser},
      {Kind::Navigation, "https://elsewhere.example/nav", "user", 3, A::Nothing},
      {Kind::Window, "https://elsewhere.example/4", client_page, 3, A::Nothing},
      // An earlier activation never comes back.
      {Kind::Window, "https://elsewhere.example/5", client_page, 2, A::Nothing},
      {Kind::Window, "https://elsewhere.example/6", client_page, 7, A::Browser},
  };
  // One policy serves all the steps, so their order is part of the test: moving or removing a step
  // changes what the later ones should get.
  NewWindowPolicy policy(*Url::parse(kClientBase));
  int n = 0;
  for (const Step& step : steps) {
    ++n;
    NewWindowDecision decision;
    if (step.kind == Kind::Window) {
      NewWindowRequest request;
      request.target_url = step.target;
      request.requester = step.requester;
      request.user_gesture = true;
      request.activation = step.activation;
      decision = policy.new_window(request);
    } else {
      RefusedNavigation navigation;
      navigation.target_url = step.target;
      // For a navigation the requester column tells whether the user or a script started it; no
      // gesture flag is set on this path.
      navigation.user_initiated = step.requester == "user";
      navigation.activation = step.activation;
      decision = policy.refused_navigation(navigation);
    }
    EXPECT_EQ(decision.action, step.expected) << "step " << n << ": " << decision.reason;
  }
}

TEST(NewWindowPolicy, LogLinesCutAPagesLongAddressShort) {
  NewWindowPolicy policy(*Url::parse(kClientBase));
  // The address is 26 characters plus 1048576 times "a", which makes the 1048602 bytes expected in
  // the reason below.
  const std::string long_url = "https://elsewhere.example/" + std::string(1 << 20, 'a');
  // No requester is set. The address is of another origin, so the browser is still the answer, and
  // the length alone does not lead to a refusal.
  NewWindowRequest request;
  request.target_url = long_url;
  request.user_gesture = true;
  request.activation = 1;
  const NewWindowDecision decision = policy.new_window(request);
  EXPECT_EQ(decision.action, NewWindowAction::Browser);
  // The limit covers the whole reason, including the words around the address. The failure message
  // is cut as well, so that a broken limit does not print a megabyte.
  EXPECT_LT(decision.reason.size(), 400u) << decision.reason.substr(0, 400);
  EXPECT_NE(decision.reason.find("(1048602 bytes)"), std::string::npos) << decision.reason;
}

}  // namespace
}  // namespace palomire

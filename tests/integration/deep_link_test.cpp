// Second launches and deep links in the whole program on the headless back-end: the test acts as
// the second launch (through the real socket), as the page and as the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../support/log_capture.hpp"
#include "app/deeplink/deeplink.hpp"
#include "app/second_launch.hpp"
#include "base/log.hpp"
#include "program_fixture.hpp"
#include "services/deep_link/deep_link_service.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "services/single_instance/single_instance.hpp"
#include "services/single_instance/single_instance_test_hooks.hpp"

namespace palomire::testing {
namespace {

using namespace std::chrono_literals;

// Each test runs the program through `start_capturing`, which opens the log capture and empties
// the first window's record of operations. Pages subscribe with `listen`; then a link arrives as a
// start argument, through `second_launch_with` or by a direct call to `handle_deep_link`. The
// outcome is read from the messages that reached each page, the operations on each window in
// order, and the log lines of the deep-link target. Pages have to listen before a later launch is
// made, whereas the link of the first launch waits for its listener. The helpers share the running
// program and the log capture, so `start_capturing` has to come first.
class DeepLinkTest : public ProgramTest {
 protected:
  // Runs after a failed ASSERT as well, so a peer uid set by a test that stopped half-way does not
  // reach the next test in the same process. The capture goes before the program does.
  void TearDown() override {
    m_log.reset();
    set_accepted_peer_uid_for_test(std::nullopt);
    ProgramTest::TearDown();
  }

  // The capture starts only after `start` has returned, so lines logged during start-up are never
  // in `deep_link_messages`.
  HeadlessApp& start_capturing(std::vector<std::string> args = {"palomire"}) {
    auto& app = start(std::move(args));
    m_log.emplace();
    // What start-up itself did to the window (restoring its state) is not under test here.
    first_window().operations.clear();
    return app;
  }

  // A further client window, with what its creation did to it forgotten.
  std::shared_ptr<Window> new_window() {
    // An empty address opens the base URL. Failure is reported with EXPECT because ASSERT cannot
    // be used in a function that returns a value; callers get null and must check it themselves.
    auto created = create_client_window(*m_app, "");
    EXPECT_TRUE(created) << (created ? "" : created.error_text());
    if (!created) return nullptr;
    headless().pump();  // the new window's badge is posted
    // Clearing comes after the pump, so that anything the posted work does to the window is
    // forgotten too.
    headless().headless_window((*created)->label())->operations.clear();
    return *created;
  }

  // Registers a listener with the message a page would send, under the client's own origin. An
  // ASSERT that fails here leaves only this helper: the test is marked as failed but carries on
  // with its next line.
  void listen(const std::string& label, const std::string& event) {
    auto reply = headless().page_invoke(label, origin(), "plugin:event|listen",
                                        {{"event", event}, {"handler", 1}});
    ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no reply");
  }

  // The payloads of `event` that reached the page of `label`.
  std::vector<Json> received(const std::string& label, const std::string& event = "deeplink") {
    // Messages keep the order in which they reached the page. Text that does not parse, replies
    // and other events are skipped, so a test can subscribe one page to two events and check each
    // by itself.
    std::vector<Json> payloads;
    for (const auto& text : headless().headless_window(label)->page_messages) {
      auto message = parse_json(text);
      if (message && (*message)["type"] == "event" && (*message)["event"] == event)
        payloads.push_back((*message)["payload"]);
    }
    return payloads;
  }

  // A later launch of the program, as that process would hand itself over: through the instance
  // socket, while this thread runs the main loop.
  InstanceRole second_launch_with(std::vector<std::string> arguments,
                                  std::string activation_token = {}) {
    // Written by the launch thread and read by the loop's condition on this thread, hence atomic.
    // `role` can be a plain variable because it is read only after the join.
    std::atomic<bool> done{false};
    InstanceRole role = InstanceRole::First;
    // The claim needs a thread of its own: it waits for an answer from the running program, whose
    // main loop is run by this thread. Claiming right here would leave nobody to run that loop.
    std::thread launch([&] {
      InstanceRequest request;
      request.names = instance_names(kIdentifier);
      request.launch = {"/home/someone", std::move(arguments)};
      request.activation_token = std::move(activation_token);
      auto claim = claim_instance(std::move(request));
      // A claim that ends in an error is reported as `First`. Callers expect `Forwarded` or
      // `Independent`, so an error shows up as a failed comparison.
      role = claim ? claim->role : InstanceRole::First;
      done = true;
      m_app->post_to_main([] {});  // wakes the loop below
    });
    headless().pump_until([&] { return done.load(); }, 10s);
    // The thread holds references to this function's locals, so it has to end before the function
    // returns. The ten seconds above limit only the loop; the join still waits for the claim to
    // finish.
    launch.join();
    // Runs what the hand-over left posted, so callers can look at windows and pages straight away.
    headless().pump();
    return role;
  }

  // Picks out the lines of one log target and checks their level on the way: the handler's error
  // messages are expected at Info just like its record of a received link. The capture must exist,
  // so this is for use after `start_capturing`.
  std::vector<std::string> deep_link_messages() {
    std::vector<std::string> out;
    for (const auto& r : m_log->lines()) {
      if (r.target == "app_lib::deeplink") {
        EXPECT_EQ(r.level, LogLevel::Info) << r.message;
        out.push_back(r.message);
      }
    }
    return out;
  }

  // Empty until `start_capturing` fills it; optional so that `TearDown` can end the capture before
  // the program is destroyed.
  std::optional<LogCapture> m_log;
};

// The order is part of what is tested, since whole lists are compared. The link handler shows the
// window before it unminimizes it, while the second-launch callback does these two the other way
// round.
const std::vector<std::string> kBringForward = {"request_user_attention", "show", "unminimize",
                                                "set_focus"};
// What a second launch does to the first window, after any link's steps.
const std::vector<std::string> kSecondLaunchSteps = {"unminimize", "show", "set_focus"};

// Compares places in the list of services, so a smaller number means an earlier start. Only three
// pairs matter here: the instance is claimed before logging starts, and the deep-link service
// stands between window state and process.
TEST_F(DeepLinkTest, RunningInstanceHoldsTheLockAndServicesStartInOrder) {
  auto& app = start_capturing();
  ASSERT_NE(app.service<SingleInstanceService>(), nullptr);
  EXPECT_EQ(app.service<SingleInstanceService>()->role(), InstanceRole::First);
  auto names = app.service_names();
  auto position = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(position("single-instance"), position("log"));
  EXPECT_LT(position("window-state"), position("deep-link"));
  EXPECT_LT(position("deep-link"), position("process"));
}

// The name becomes part of the generated test's name, so it must be unique and made of letters,
// digits or underscores. The arguments are a whole command line with the program's name first, and
// may be empty.
struct AcceptCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> accepted;  // empty: ignored
};

class DeepLinkAcceptance : public DeepLinkTest, public ::testing::WithParamInterface<AcceptCase> {};

// No pump stands between the call and the checks, so a notification that was merely posted would
// fail the test. The link must be both stored as the current one and announced once, as a JSON
// array with a single string.
TEST_P(DeepLinkAcceptance, AcceptsExactlyOneLinkOfTheConfiguredScheme) {
  auto& app = start_capturing();
  std::vector<Json> notified;
  app.listen(std::string(kNewDeepLinkEvent),
             [&](const Json& payload) { notified.push_back(payload); });
  auto* service = app.service<DeepLinkService>();
  ASSERT_NE(service, nullptr);
  service->accept_launch_arguments(app, GetParam().arguments);
  EXPECT_EQ(service->current_link(), GetParam().accepted);
  if (GetParam().accepted.empty()) {
    EXPECT_TRUE(notified.empty());
  } else {
    ASSERT_EQ(notified.size(), 1u);  // synchronously, inside the call
    EXPECT_EQ(notified[0], Json(GetParam().accepted));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepLinkAcceptance,
    ::testing::Values(
        AcceptCase{"Link", {"palomire", "palomire://open?x=1"}, {"palomire://open?x=1"}},
        AcceptCase{
            "CapitalSchemeIsLowered", {"palomire", "PALOMIRE://Open/A"}, {"palomire://Open/A"}},
        AcceptCase{"OpaquePath", {"palomire", "palomire:chat"}, {"palomire:chat"}},
        AcceptCase{"FurtherArgument", {"palomire", "palomire://open", "x"}, {}},
        AcceptCase{"NoArgument", {"palomire"}, {}}, AcceptCase{"NothingAtAll", {}, {}},
        AcceptCase{"OtherScheme", {"palomire", "https://web.duderaze.com/palomire/web/"}, {}},
        AcceptCase{"NotAbsolute", {"palomire", "/open"}, {}},
        AcceptCase{"NotAUrl", {"palomire", "palomire"}, {}},
        AcceptCase{"InvalidHost", {"palomire", "palomire://a b/"}, {}}),
    [](const ::testing::TestParamInfo<AcceptCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The link is stored at start-up and held until a page subscribes to `deeplink`. That subscription
// releases it: the page gets its message, the window comes forward and one log line is written,
// all of which had not happened before.
TEST_F(DeepLinkTest, FirstLaunchLinkReachesTheFirstPageThatListensOnce) {
  auto& app = start_capturing({"palomire", "palomire://open/chat?id=5"});
  const auto main_label = main_window_label(app);
  EXPECT_EQ(app.service<DeepLinkService>()->current_link(),
            std::vector<std::string>{"palomire://open/chat?id=5"});
  EXPECT_TRUE(deep_link_messages().empty());  // nobody could hear it yet

  listen(main_label, "download-finished");  // another event does not count
  app.pump();
  EXPECT_TRUE(first_window().operations.empty());

  // The subscription sets off the delivery, and the pump lets it reach the page before the checks.
  listen(main_label, "deeplink");
  app.pump();
  EXPECT_EQ(received(main_label), std::vector<Json>{Json::array({"palomire://open/chat?id=5"})});
  EXPECT_EQ(first_window().operations, kBringForward);
  ASSERT_EQ(deep_link_messages().size(), 1u);

  // Once only: neither a second listener nor a new window gets it again.
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  // The first page now listens twice and the second window once. The count for the first page
  // stays at one and the second page has none, so the link was used up by its first delivery.
  listen(main_label, "deeplink");
  listen((*second)->label(), "deeplink");
  app.pump();
  EXPECT_EQ(received(main_label).size(), 1u);
  EXPECT_TRUE(received((*second)->label()).empty());
}

// The extra argument disqualifies the link, by the same rule as for a later launch. The empty list
// of operations also shows that subscribing does not bring a window forward when no link is
// waiting.
TEST_F(DeepLinkTest, FirstLaunchWithoutLinkDeliversNothing) {
  auto& app = start_capturing({"palomire", "palomire://open", "extra"});
  listen(main_window_label(app), "deeplink");
  app.pump();
  EXPECT_TRUE(received(main_window_label(app)).empty());
  EXPECT_TRUE(first_window().operations.empty());
}

// The page listens although no link is expected; without that, an empty list of messages would
// prove nothing. The record is cleared after minimizing, so it holds only what the second launch
// did.
TEST_F(DeepLinkTest, SecondLaunchWithoutArgumentsRestoresAMinimisedWindow) {
  auto& app = start_capturing();
  listen(main_window_label(app), "deeplink");
  app.user_minimize(main_window_label(app));
  first_window().operations.clear();
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire"}), InstanceRole::Forwarded);
  EXPECT_EQ(first_window().operations, kSecondLaunchSteps);
  EXPECT_TRUE(first_window().visible);
  EXPECT_FALSE(first_window().minimized);
  EXPECT_TRUE(first_window().focused);
  EXPECT_TRUE(received(main_window_label(app)).empty());
  EXPECT_TRUE(deep_link_messages().empty());
}

TEST_F(DeepLinkTest, SecondLaunchLinkReachesEveryPageThenTheWindowComesForward) {
  auto& app = start_capturing();
  const auto main_label = main_window_label(app);
  // Comes with an empty record of operations, so the check near the end proves that the link left
  // this window alone although its page received the event.
  auto other = new_window();
  ASSERT_TRUE(other);
  const auto other_label = other->label();
  for (const auto& label : {main_label, other_label}) {
    listen(label, "deeplink");
    listen(label, std::string(kNewDeepLinkEvent));
  }
  app.user_minimize(main_label);
  first_window().operations.clear();

  EXPECT_EQ(second_launch_with({"/usr/bin/palomire", "PALOMIRE://open/chat?id=5#m"}),
            InstanceRole::Forwarded);

  const Json expected = Json::array({"palomire://open/chat?id=5#m"});
  for (const auto& label : {main_label, other_label}) {
    EXPECT_EQ(received(label), std::vector<Json>{expected}) << label;
    EXPECT_EQ(received(label, std::string(kNewDeepLinkEvent)), std::vector<Json>{expected});
  }
  // The handler's four steps on the target, then the second-launch callback's own three.
  auto steps = kBringForward;
  steps.insert(steps.end(), kSecondLaunchSteps.begin(), kSecondLaunchSteps.end());
  EXPECT_EQ(first_window().operations, steps);
  EXPECT_EQ(first_window().attention_requests,
            std::vector<AttentionKind>{AttentionKind::Informational});
  EXPECT_FALSE(first_window().minimized);
  EXPECT_TRUE(app.headless_window(other_label)->operations.empty());
  // Query and fragment are logged without their leading `?` and `#`, and an absent port is written
  // as `none`.
  EXPECT_EQ(deep_link_messages(),
            std::vector<std::string>{
                R"(Deep link received: [(scheme "palomire", can-be-base yes, username "", )"
                R"(host "open", port none, path "/chat", query "id=5", fragment "m")])"});
}

// The first command line has an argument too many, the second a foreign scheme. Neither counts as
// a link, yet each launch still brings the window forward with the callback's three steps instead
// of the seven that a link causes.
TEST_F(DeepLinkTest, SecondLaunchWithoutASingleLinkDeliversNothing) {
  auto& app = start_capturing();
  listen(main_window_label(app), "deeplink");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/usr/bin/palomire", "palomire://open", "--more"},
        std::vector<std::string>{"/usr/bin/palomire", "https://web.duderaze.com/palomire/web/"}}) {
    // Cleared in each round, as the steps of the second launch would otherwise follow those of the
    // first.
    first_window().operations.clear();
    EXPECT_EQ(second_launch_with(arguments), InstanceRole::Forwarded);
    EXPECT_EQ(first_window().operations, kSecondLaunchSteps) << arguments[1];
  }
  EXPECT_TRUE(received(main_window_label(app)).empty());
  EXPECT_TRUE(deep_link_messages().empty());
}

// The message format splits at every bar, so the sender encodes the bars of a link.
TEST_F(DeepLinkTest, SecondLaunchWithALinkHoldingABarDeliversItWhole) {
  auto& app = start_capturing();
  listen(main_window_label(app), "deeplink");
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire", "palomire://open?a|b"}),
            InstanceRole::Forwarded);
  // The bar is not decoded again on arrival: the query `a|b` is logged as `a%7Cb` and reaches the
  // page in that form. What matters is that the link is not cut off at `a`.
  EXPECT_EQ(deep_link_messages(),
            std::vector<std::string>{
                R"(Deep link received: [(scheme "palomire", can-be-base yes, username "", )"
                R"(host "open", port none, path "", query "a%7Cb", fragment none)])"});
  const auto events = received(main_window_label(app));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::array({"palomire://open?a%7Cb"}));
}

// Closing the only window hides it instead of destroying it, so the second launch finds a window
// to show and takes the same three steps as for a minimized one.
TEST_F(DeepLinkTest, AWindowHiddenInTheTrayIsShownAgain) {
  auto& app = start_capturing();
  app.user_close(main_window_label(app));  // the last window hides
  ASSERT_FALSE(first_window().visible);
  first_window().operations.clear();
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire"}), InstanceRole::Forwarded);
  EXPECT_EQ(first_window().operations, kSecondLaunchSteps);
  EXPECT_TRUE(first_window().visible);
  EXPECT_TRUE(first_window().focused);
}

// The desktop's token of a later launch goes to the first focus that launch causes (the deep-link
// handler's when a link came along), and to no later one.
TEST_F(DeepLinkTest, ALaunchsActivationTokenGoesToItsFocusOnly) {
  start_capturing();
  // `focus_tokens` has one entry per focus, in order. With a link the window is focused twice: the
  // handler's focus takes `tok-2` and the callback's, which follows, finds an empty token. A
  // launch without a token still focuses, with an empty one.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string token;
    std::vector<std::string> focus_tokens;
  } cases[] = {
      {"no link", {"/usr/bin/palomire"}, "tok-1", {"tok-1"}},
      {"with a link", {"/usr/bin/palomire", "palomire://open"}, "tok-2", {"tok-2", ""}},
      {"without a token", {"/usr/bin/palomire"}, "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first_window().focus_tokens.clear();
    EXPECT_EQ(second_launch_with(c.arguments, c.token), InstanceRole::Forwarded);
    EXPECT_EQ(first_window().focus_tokens, c.focus_tokens);
  }
  // A token that no focus took (every window gone: a new one opens, nothing is focused) is
  // dropped with its launch.
  for (auto& w : m_app->windows()) ASSERT_TRUE(w->destroy());
  headless().pump();
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire"}, "tok-3"), InstanceRole::Forwarded);
  // The launch opened a window without focusing it, so nothing used up `tok-3`. Left in place, it
  // would go to some later focus that this launch did not cause.
  EXPECT_EQ(m_app->activation_token(), "");
}

TEST_F(DeepLinkTest, WithEveryWindowDestroyedANewOneOpens) {
  auto& app = start_capturing();
  ASSERT_TRUE(app.windows().at(0)->destroy());
  ASSERT_TRUE(app.windows().empty());
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire"}), InstanceRole::Forwarded);
  // Stops the test here if no window opened, because `first_window` reads the first entry of the
  // list.
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(first_window().current_url, client_base_url());
}

// With the main window destroyed, the second window takes its place as target. It gets all seven
// steps, from the link handler and from the callback, and the third gets none, so both pick the
// same window.
TEST_F(DeepLinkTest, LinkGoesToTheFirstRemainingWindowOnceTheMainWindowIsGone) {
  auto& app = start_capturing();
  auto second = new_window();
  auto third = new_window();
  ASSERT_TRUE(second && third);
  ASSERT_TRUE(app.window(main_window_label(app))->destroy());
  EXPECT_EQ(deep_link_target_window(app), second);
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire", "palomire://x"}), InstanceRole::Forwarded);
  auto steps = kBringForward;
  steps.insert(steps.end(), kSecondLaunchSteps.begin(), kSecondLaunchSteps.end());
  EXPECT_EQ(app.headless_window(second->label())->operations, steps);
  EXPECT_TRUE(app.headless_window(third->label())->operations.empty());
}

TEST_F(DeepLinkTest, MainWindowStaysTheTargetWhileItExists) {
  auto& app = start_capturing();
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  EXPECT_EQ(deep_link_target_window(app)->label(), main_window_label(app));
}

// Each failure is keyed by the operation it makes fail, with the error text to return. A step is
// recorded even when it fails, so the full list proves that no error ended the sequence.
TEST_F(DeepLinkTest, FailingStepsAreLoggedAndTheNextStepsStillRun) {
  auto& app = start_capturing();
  first_window().failures = {{"request_user_attention", "no taskbar"},
                             {"show", "cannot show"},
                             {"unminimize", "cannot restore"},
                             {"set_focus", "focus refused"}};
  handle_deep_link(app, Json::array({"palomire://open"}));
  EXPECT_EQ(first_window().operations, kBringForward);
  auto messages = deep_link_messages();
  // One line for the received link and one for each of the four failed steps. The comparison below
  // starts at the second line to leave out the first.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(messages.begin() + 1, messages.end()),
      (std::vector<std::string>{
          "Error requesting user attention: no taskbar", "Error showing window: cannot show",
          "Error unminimizing window: cannot restore", "Error setting focus: focus refused"}));
}

// The handler itself opens no window. Opening one when none is left is done by the second-launch
// callback, which this direct call bypasses.
TEST_F(DeepLinkTest, WithoutAnyWindowTheLinkIsOnlyLogged) {
  auto& app = start_capturing();
  ASSERT_TRUE(app.windows().at(0)->destroy());
  handle_deep_link(app, Json::array({"palomire://open"}));
  EXPECT_EQ(deep_link_messages().size(), 1u);
  EXPECT_TRUE(app.windows().empty());
}

// The payloads are a bare string, an object, an array holding a number, an array with one bad
// entry, and null. In the fourth, the valid link is dropped along with `not a url`: a list is
// taken whole or not at all.
TEST_F(DeepLinkTest, MalformedNotificationsAreIgnoredWithoutARecord) {
  auto& app = start_capturing();
  for (const Json& payload :
       {Json("palomire://open"), Json::object({{"url", "palomire://open"}}), Json::array({1}),
        Json::array({"palomire://open", "not a url"}), Json(nullptr)}) {
    (void)app.emit(kNewDeepLinkEvent, payload);
  }
  EXPECT_TRUE(deep_link_messages().empty());
  EXPECT_TRUE(first_window().operations.empty());
}

TEST_F(DeepLinkTest, SeveralUrlsAreListedInOrder) {
  auto& app = start_capturing();
  listen(main_window_label(app), "deeplink");
  handle_deep_link(app, Json::array({"palomire:b", "PALOMIRE://a"}));
  app.pump();
  EXPECT_EQ(received(main_window_label(app)),
            std::vector<Json>{Json::array({"palomire:b", "palomire://a"})});
  EXPECT_EQ(deep_link_messages(),
            std::vector<std::string>{
                R"(Deep link received: [(scheme "palomire", can-be-base no, username "", )"
                R"(host none, port none, path "b", query none, fragment none), )"
                R"((scheme "palomire", can-be-base yes, username "", host "a", port none, )"
                R"(path "", query none, fragment none)])"});
}

struct DescribeCase {
  std::string url;
  std::string described;
};

TEST(DescribeUrl, NamesEveryComponentInOrder) {
  const std::vector<DescribeCase> cases = {
      {"palomire://me@open:8080/a%20b?q=%22x%22#top",
       R"((scheme "palomire", can-be-base yes, username "me", host "open", port 8080, )"
       R"(path "/a%20b", query "q=%22x%22", fragment "top"))"},
      {"https://web.duderaze.com:443/palomire/web/?",
       R"((scheme "https", can-be-base yes, username "", host "web.duderaze.com", port none, )"
       R"(path "/palomire/web/", query "", fragment none))"},
      {"palomire:open?x#",
       R"((scheme "palomire", can-be-base no, username "", host none, port none, )"
       R"(path "open", query "x", fragment ""))"},
      {"palomire:///empty-host",
       R"((scheme "palomire", can-be-base yes, username "", host "", port none, )"
       R"(path "/empty-host", query none, fragment none))"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(describe_url(*url), c.described) << c.url;
  }
}

TEST_F(DeepLinkTest, LaunchFromAPeerOfAnotherUserIsRefusedWithoutCallback) {
  auto& app = start_capturing();
  // The launch really comes from this process and its own user. Accepting only the next uid makes
  // that user the wrong one, without needing a second account.
  set_accepted_peer_uid_for_test(::geteuid() + 1);
  // Refused, the launch cannot hand over and, after its grace period, runs on alone.
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire", "palomire://open"}),
            InstanceRole::Independent);
  EXPECT_TRUE(first_window().operations.empty());
  EXPECT_TRUE(deep_link_messages().empty());
  set_accepted_peer_uid_for_test(std::nullopt);
  // The same running program accepts a launch once the override is gone, so the refusal has not
  // broken its listening socket. Only this launch's steps are on record.
  EXPECT_EQ(second_launch_with({"/usr/bin/palomire"}), InstanceRole::Forwarded);
  EXPECT_EQ(first_window().operations, kSecondLaunchSteps);
  (void)app;
}

TEST_F(DeepLinkTest, FailingToOpenAWindowForASecondLaunchIsFatal) {
  // In this style the child process starts the test binary afresh instead of continuing from a
  // fork, which matters for code that uses threads. The program is started inside the statement,
  // so it runs only in that child, and the parent's `TearDown` finds nothing to stop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& app = start_capturing();
        ASSERT_TRUE(app.windows().at(0)->destroy());
        app.create_window_failure = "no display";
        second_launch(app, {"/usr/bin/palomire"}, "/home/someone");
      },
      ::testing::ExitedWithCode(101), "no display");
}

}  // namespace
}  // namespace palomire::testing

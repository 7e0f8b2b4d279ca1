// The program started as `run` starts it, on the headless back-end: windows, URL policy,
// navigation, downloads and closing.
#include <gtest/gtest.h>

#include "app/stores.hpp"
#include "app/tray/tray.hpp"
#include "program_fixture.hpp"
#include "services/single_instance/single_instance.hpp"
#include "shell/bridge.hpp"

namespace palomire::testing {
namespace {

using StartupTest = ProgramTest;

// Checks what start-up passed to the window, such as sizes, scripts and data folder, as recorded
// by the headless back-end, together with the address and title the window ended up with.
TEST_F(StartupTest, OpensOneClientWindowAtTheBaseUrl) {
  auto& app = start();
  ASSERT_EQ(app.windows().size(), 1u);
  auto& w = first_window();
  EXPECT_EQ(w.current_url, client_base_url());
  EXPECT_EQ(w.current_title, "Palomire");
  EXPECT_EQ(w.options.inner_size.width, 1088);
  EXPECT_EQ(w.options.inner_size.height, 700);
  ASSERT_TRUE(w.options.min_inner_size);
  EXPECT_EQ(w.options.min_inner_size->width, 360);
  EXPECT_EQ(w.options.min_inner_size->height, 200);
  EXPECT_TRUE(w.options.resizable);
  // The length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(w.label().size(), 36u);
  EXPECT_EQ(w.options.browser_args,
            std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"});
  // The bridge comes first; the shell marker is among the scripts, exactly once.
  ASSERT_FALSE(w.options.init_scripts.empty());
  EXPECT_NE(w.options.init_scripts.front().find("__palomireBridge"), std::string::npos);
  int markers = 0;
  for (auto& s : w.options.init_scripts)
    if (s == "window.__PALOMIRE_SHELL__ = { version: \"2.12.2\" };") ++markers;
  EXPECT_EQ(markers, 1);
  EXPECT_FALSE(w.options.data_folder.empty());
  // Lies below the test's own `XDG_DATA_HOME`, so the folder follows the environment that the
  // fixture set and tests do not share browser data.
  EXPECT_EQ(w.options.data_folder, m_home / "XDG_DATA_HOME" / "io.lumrok.palomire");
}

// In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group and holds the
// version. Index 19 opens the fourth group and holds the variant, whose two top bits are 10, which
// leaves 8, 9, a or b.
TEST_F(StartupTest, EveryWindowGetsItsOwnVersion4Label) {
  auto& app = start();
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  auto a = app.windows().at(0)->label(), b = app.windows().at(1)->label();
  EXPECT_NE(a, b);
  for (auto& label : {a, b}) {
    ASSERT_EQ(label.size(), 36u);
    EXPECT_EQ(label[14], '4');
    EXPECT_NE(std::string("89ab").find(label[19]), std::string::npos);
    // Compares the label with a lowered copy of itself. The cast to `unsigned char` is needed
    // because `tolower` is undefined for negative values other than EOF.
    EXPECT_EQ(label, [&] {
      std::string lower = label;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }());
  }
}

// The placeholders keep the cases independent of the client's actual base URL.
struct UrlCase {
  std::string requested;  // "{base}" and "{host}" are replaced
  std::string expected;   // resolved URL, or "" when refused
};

std::string expand(std::string text, const std::string& base) {
  auto host_start = base.find("://") + 3;
  std::string origin = base.substr(0, base.find('/', host_start));
  std::string host = origin.substr(host_start);
  for (auto [key, value] : {std::pair<std::string, std::string>{"{base}", base},
                            {"{origin}", origin},
                            {"{host}", host}}) {
    // The search starts from the beginning after each replacement, so repeated placeholders are
    // filled in too. It ends only because no value contains its own placeholder.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  }
  return text;
}

TEST_F(StartupTest, CreateClientWindowResolvesAndAppliesThePolicy) {
  auto& app = start();
  const std::vector<UrlCase> cases = {
      {"", "{base}"},
      {"#inbox", "{base}#inbox"},
      {"?q=1", "{base}?q=1"},
      {"settings/profile", "{base}settings/profile"},
      {"{origin}/elsewhere/page", "{origin}/elsewhere/page"},
      {"https://{host}:443/x", "{origin}/x"},
      {"https://{host}:444/x", ""},
      {"http://{host}/palomire/web/", ""},
      {"//other.example/palomire/web/", ""},
      {"https://other.example/", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,hi", ""},
      {"about:blank", ""},
      {"https://[::1", ""},
  };
  const std::string base = client_base_url();
  for (const auto& c : cases) {
    std::string requested = expand(c.requested, base);
    // Counted anew for each case, since the windows of accepted cases stay open.
    auto before = app.windows().size();
    auto w = create_client_window(app, requested);
    if (c.expected.empty()) {
      ASSERT_FALSE(w) << requested;
      // The message quotes the address as it was requested, not its resolved form.
      EXPECT_EQ(w.error_text(), "Disallowed app URL: " + requested);
      EXPECT_EQ(app.windows().size(), before) << requested;
    } else {
      ASSERT_TRUE(w) << requested << ": " << w.error_text();
      EXPECT_EQ(*(*w)->url(), expand(c.expected, base)) << requested;
    }
  }
}

// Only the origin counts, so a path outside the base, such as `{origin}/other/path`, is allowed. A
// refused navigation must leave the page at its previous address, which is why that is noted
// before each attempt.
TEST_F(StartupTest, NavigationRuleAllowsOnlyTheClientOrigin) {
  auto& app = start();
  auto label = first_window().label();
  const std::string base = client_base_url();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{base}inbox?x=1#top", true},   {"{origin}/other/path", true},
      {"https://{host}:443/", true},   {"http://{host}/palomire/web/", false},
      {"https://{host}:8443/", false}, {"https://evil.example/palomire/web/", false},
      {"javascript:alert(1)", false},  {"data:text/html,x", false},
      {"about:blank", false},
  };
  for (auto& [url, allowed] : cases) {
    auto text = expand(url, base);
    std::string before = first_window().current_url;
    EXPECT_EQ(app.page_navigate(label, text), allowed) << text;
    EXPECT_EQ(first_window().current_url, allowed ? text : before) << text;
  }
}

TEST_F(StartupTest, DownloadFinishedReachesListenersInEveryWindow) {
  auto& app = start();
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  auto a = app.windows().at(0)->label(), b = (*second)->label();
  for (auto& label : {a, b}) {
    auto reply = app.page_invoke(label, origin(), "plugin:event|listen",
                                 {{"event", "download-finished"}, {"handler", 7}});
    ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no reply");
  }
  // The download belongs to the first window alone, yet the event must reach both pages.
  app.page_download_finished(a, "https://files.example/report.pdf", true);
  app.pump();
  for (auto& label : {a, b}) {
    auto& messages = app.headless_window(label)->page_messages;
    // Exactly one message: the reply to the subscription is returned by the call and does not
    // count among the page's messages.
    ASSERT_EQ(messages.size(), 1u) << label;
    auto m = *parse_json(messages[0]);
    EXPECT_EQ(m["event"], "download-finished");
    // Compared as text, which also fixes the order of the keys.
    EXPECT_EQ(m["payload"].dump(), R"({"url":"https://files.example/report.pdf","success":true})");
  }
}

// The same user action has two outcomes. With two windows open the closed one is removed from the
// list; the last one stays in the list, merely invisible, so the program keeps running.
TEST_F(StartupTest, ClosingTheLastWindowHidesItAndRemembersItsUrl) {
  auto& app = start();
  auto second = create_client_window(app, "#second");
  ASSERT_TRUE(second);
  auto first_label = app.windows().at(0)->label();
  auto second_label = (*second)->label();

  app.user_close(second_label);  // one of two: really closed
  EXPECT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(app.window(second_label), nullptr);

  ASSERT_TRUE(app.page_navigate(first_label, client_base_url() + "chat?id=3#msg"));
  app.user_close(first_label);  // the last one: hidden, kept alive
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_FALSE(first_window().visible);
  // The fragment is cut off: `chat?id=3#msg` is remembered as `chat?id=3`.
  EXPECT_EQ(last_client_url(app).value.get(), client_base_url() + "chat?id=3");
}

// The cap on pages' windows counts the client windows opened on a page's request while they are
// open, not the program's own.
TEST_F(StartupTest, WindowsOpenedOnAPagesRequestAreCountedWhileTheyAreOpen) {
  // The window opened by start-up stays open throughout. None of the closes below therefore hits
  // the last window, which would be hidden instead of closed.
  auto& app = start();
  EXPECT_EQ(app.page_opened_windows(), 0u);
  auto by_program = create_client_window(app, "#program");
  auto first = create_client_window(app, "#page-1", ClientWindowCause::PageRequest);
  auto second = create_client_window(app, "#page-2", ClientWindowCause::PageRequest);
  ASSERT_TRUE(by_program && first && second);
  EXPECT_EQ(app.page_opened_windows(), 2u);
  // A refused address opens nothing and counts nothing.
  EXPECT_FALSE(create_client_window(app, "https://other.example/", ClientWindowCause::PageRequest));
  EXPECT_EQ(app.page_opened_windows(), 2u);
  app.user_close((*first)->label());
  EXPECT_EQ(app.page_opened_windows(), 1u);
  // Closing a window that was never counted must not lower the number, which still stands for the
  // second page's window.
  app.user_close((*by_program)->label());
  EXPECT_EQ(app.page_opened_windows(), 1u);
  app.user_close((*second)->label());
  EXPECT_EQ(app.page_opened_windows(), 0u);
}

// Calls `start_program` directly because the fixture's `start` aborts the test process when
// start-up fails.
TEST_F(StartupTest, FailingMainWindowStopsStartupWithoutATray) {
  // The hook gets the new program before its main window is created, the only chance to make that
  // step fail. It is static, so it is cleared right after the start to keep it from later tests.
  HeadlessApp::on_create = [&](HeadlessApp& app) { app.create_window_failure = "no display"; };
  // The counter is shared by all programs of this process, so only the difference means anything.
  int trays_before = HeadlessApp::trays_created;
  auto app = start_program({"palomire"});
  HeadlessApp::on_create = nullptr;
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error_text(), "Failed to open main window: no display");
  EXPECT_EQ(HeadlessApp::trays_created, trays_before);
}

TEST_F(StartupTest, ServicesStartInTheirFixedOrderAndTheTrayShowsTheDefaultMenu) {
  auto& app = start();
  EXPECT_EQ(app.service_names(),
            (std::vector<std::string>{"event", "window", "single-instance", "os", "fs", "shell",
                                      "notification", "log", "window-state", "deep-link", "process",
                                      "updater"}));
  ASSERT_EQ(app.trays.size(), 1u);
  auto& tray = *app.trays[0];
  EXPECT_EQ(tray.tooltip, "Palomire");
  EXPECT_FALSE(tray.options.menu_on_left_click);
  ASSERT_EQ(tray.options.menu.size(), 3u);
  EXPECT_EQ(tray.options.menu[0].id, "open");
  EXPECT_EQ(tray.options.menu[0].label, "Open Duderaze");
  EXPECT_EQ(tray.options.menu[1].id, "quit");
  EXPECT_EQ(tray.options.menu[1].label, "Quit Duderaze");
  EXPECT_EQ(tray.options.menu[2].id, "settings");
  EXPECT_EQ(tray.options.menu[2].label, "Settings");
  // An empty slot gives null here and fails the comparison, because the tray on the left-hand list
  // exists.
  EXPECT_EQ(tray_slot(app).value.get().value_or(nullptr), app.trays[0]);
}

// A process whose front end claimed the instance hands that claim to start-up; the single-instance
// service takes it, once, with this launch's names and command line, and claims nothing itself.
TEST_F(StartupTest, TheInstanceClaimHandedToStartUpIsTheOneTheSingleInstanceServiceTakes) {
  // Declared before the program, which is thus destroyed first: the claim function refers to both
  // variables.
  int claims = 0;
  InstanceRequest seen;
  auto app = start_program({"palomire", "palomire://open"},
                           [&](InstanceRequest request) -> Result<InstanceClaim> {
                             ++claims;
                             seen = std::move(request);
                             // Claims the first role without any transport, so this program needs
                             // no real lock or socket.
                             return InstanceClaim{InstanceRole::First, nullptr};
                           });
  ASSERT_TRUE(app) << app.error_text();
  EXPECT_EQ(claims, 1);
  EXPECT_EQ(seen.names.lock, "io.lumrok.palomire-sim");
  EXPECT_EQ(seen.launch.arguments, (std::vector<std::string>{"palomire", "palomire://open"}));
  // The service has to fill in all three callbacks, since whoever makes the claim reports later
  // launches through them.
  EXPECT_TRUE(seen.post_to_main && seen.on_launch && seen.on_activation_token);
  // Gives null for a service of another type under this name, which the next line catches.
  auto* service = dynamic_cast<SingleInstanceService*>((*app)->service("single-instance"));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->role(), InstanceRole::First);
}

// A service that only occupies a name.
class NameOnlyService final : public Service {
 public:
  explicit NameOnlyService(std::string name) : m_name(std::move(name)) {}
  // The view points into the service's own string and is valid only as long as the service lives.
  std::string_view name() const override { return m_name; }

 private:
  std::string m_name;
};

// The name is already taken when the setup step registers the real update service. By then the
// main window is open, so one window was created, but the tray comes later and is never reached.
TEST_F(StartupTest, UpdateServiceRegistrationFailureStopsStartupAfterTheFirstWindow) {
  HeadlessApp::on_create = [&](HeadlessApp& app) {
    // Taking the update service's name makes its registration in the setup step fail.
    ASSERT_TRUE(app.add_service(std::make_unique<NameOnlyService>("updater")));
  };
  int trays_before = HeadlessApp::trays_created;
  int windows_before = HeadlessApp::windows_created;
  auto app = start_program({"palomire"});
  HeadlessApp::on_create = nullptr;
  ASSERT_FALSE(app);
  // Passed on as it is, without a prefix like the one a failing main window gets.
  EXPECT_EQ(app.error_text(), "a service named updater is already registered");
  EXPECT_EQ(HeadlessApp::windows_created, windows_before + 1);  // the main window was open
  EXPECT_EQ(HeadlessApp::trays_created, trays_before);
}

// The hook registers the state before setup runs. Setup must keep that object or its values; a
// fresh one in its place would lose the count of 7 and the muted flag.
TEST_F(StartupTest, UnreadStateRegisteredBeforeSetupKeepsItsValues) {
  HeadlessApp::on_create = [](HeadlessApp& app) {
    auto state = std::make_shared<UnreadState>();
    state->value.set({7, true});
    app.manage<UnreadState>(state);
  };
  auto& app = start();
  HeadlessApp::on_create = nullptr;
  auto counts = app.state<UnreadState>()->value.get();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->count, 7);
  EXPECT_TRUE(counts->muted);
}

}  // namespace
}  // namespace palomire::testing

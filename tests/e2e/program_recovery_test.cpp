// A client window whose page cannot be shown: the server is down, the web process keeps ending.
// The window shows the program's own page and brings the client's page back by itself.
#include <signal.h>

#include <fstream>
#include <thread>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

class Recovery : public ProgramTest {
 protected:
  void start_with_server_down() {
    Setup setup;
    setup.client_server_down = true;
    start(setup);
  }
};

// The engine's web processes among the program's children (not its network process).
std::vector<pid_t> web_processes_of(pid_t program) {
  return children_named(program, "WebKitWebProces");
}

// The colour of the own page's background at a point of the window.
bool shows_own_page(X11Probe& x, XWindowId window) {
  auto shot = x.capture(window);
  if (!shot || shot->width < 20 || shot->height < 20) return false;
  const std::size_t at = (10 * shot->width + 10) * 4;
  return shot->rgba[at] == 0xee && shot->rgba[at + 1] == 0xf1 && shot->rgba[at + 2] == 0xf6;
}

// Started while the client's server is down, the window shows the program's own page and keeps
// trying; once the server is up, the client's page loads by itself within the back-off.
TEST_F(Recovery, ThePageLoadsByItselfOnceTheServerIsUp) {
  ASSERT_NO_FATAL_FAILURE(start_with_server_down());
  ASSERT_TRUE(wait_output("next try in 1 s")) << m_program->output();
  ASSERT_TRUE(wait_output("next try in 2 s")) << m_program->output();
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return shows_own_page(*m_x, window); }, 10s));
  save_screenshot(window, "offline-page");
  EXPECT_EQ(m_x->facts(window)->title, "Palomire");

  start_client_server();
  const auto up = std::chrono::steady_clock::now();
  auto page = m_pages->wait_boot("/palomire/web/", 20s);
  ASSERT_TRUE(page) << m_program->output();
  // By the next tries (2 s, then 4 s away), with room for a slow machine's load.
  EXPECT_LT(std::chrono::steady_clock::now() - up, 15s);
  EXPECT_EQ(page->boot["href"], client_url());
  EXPECT_EQ(page->boot["seen"]["bridge"], "object");
  EXPECT_TRUE(wait([&] { return !shows_own_page(*m_x, window); }));
  // The page that came back is the client's, with its bridge.
  EXPECT_EQ(invoke(*page, "save_current_url", Json::object()),
            Json({{"ok", true}, {"value", nullptr}}));

  // A server's own error page is the server's answer, not a failure to reach it: shown as sent.
  m_pages->set_route("/palomire/web/maintenance",
                     {{"status", 503},
                      {"headers", {{"Content-Type", "text/html"}}},
                      {"body", "<body style='background:#000'>down for maintenance</body>"}});
  // The navigation may cancel the script's answer: the page it leads to is what is waited for.
  m_pages->send(*page, "location.href = 'maintenance'; return null;");
  ASSERT_TRUE(wait([&] {
    auto shot = m_x->capture(window);
    return shot && shot->rgba[(10 * shot->width + 10) * 4] == 0;
  })) << "the server's page is not shown";
  EXPECT_FALSE(shows_own_page(*m_x, window));
  EXPECT_EQ(m_program->output().find("maintenance could not be loaded"), std::string::npos);
}

// A server whose certificate is not trusted is a failure to reach the client too: the own page
// says so and tries again, and the right server's page loads once it is there.
TEST_F(Recovery, AnUntrustedCertificateShowsTheOwnPageUntilTheRightServerAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_with_server_down());
  ASSERT_TRUE(wait_output("next try in 1 s")) << m_program->output();
  {
    TempFolder other_authority;
    HttpsTestServer impostor(PALOMIRE_E2E_WEB_DIR, "127.0.0.1", PALOMIRE_E2E_PORT,
                             other_authority.path() / "pki");
    EXPECT_TRUE(wait_output("its certificate was not accepted", 20s)) << m_program->output();
  }
  EXPECT_TRUE(shows_own_page(*m_x, main_window()));
  start_client_server();
  auto page = m_pages->wait_boot("/palomire/web/", 40s);
  ASSERT_TRUE(page) << m_program->output();
  EXPECT_EQ(page->boot["href"], client_url());
}

// When the network comes back (a default route appears), the next try is at once, not when the
// back-off says. Needs the session's own network namespace (the machine's network is left alone).
TEST_F(Recovery, TheNetworkComingBackTriesAtOnce) {
  if (!std::getenv("PALOMIRE_SESSION_NETNS")) GTEST_SKIP() << "no private network namespace";
  // A fresh namespace has no default route: the monitor reports no network.
  ASSERT_NO_FATAL_FAILURE(start_with_server_down());
  // The try after this failure is 16 s away: one well before it comes from the network.
  ASSERT_TRUE(wait_output("next try in 16 s", 30s)) << m_program->output();
  const auto failed = std::chrono::steady_clock::now();
  start_client_server();
  ASSERT_TRUE(run_tool({"ip", "route", "add", "default", "dev", "lo"}));
  auto page = m_pages->wait_boot("/palomire/web/", 30s);
  const auto loaded = std::chrono::steady_clock::now();
  run_tool({"ip", "route", "del", "default"});
  ASSERT_TRUE(page) << m_program->output();
  EXPECT_LT(loaded - failed, 10s) << "not before the scheduled try";
  EXPECT_NE(m_program->output().find("the network changed; trying again now"), std::string::npos);
}

// A web process that ends is reloaded, later each time; after three ends within a minute the
// window shows the program's own page, whose Reload button brings the page back.
TEST_F(Recovery, AWebProcessThatKeepsEndingIsReloadedWithBackOffThenLeftToTheUser) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  for (int end = 1; end <= 3; ++end) {
    auto victims = web_processes_of(m_program->pid());
    ASSERT_FALSE(victims.empty());
    const auto killed = std::chrono::steady_clock::now();
    for (pid_t p : victims) kill(p, SIGKILL);
    if (end < 3) {
      auto again = m_pages->wait_boot("/palomire/web/", 20s);
      ASSERT_TRUE(again) << "end " << end << ": no reload\n" << m_program->output();
      const auto took = std::chrono::steady_clock::now() - killed;
      if (end == 2) {
        EXPECT_GE(took, 4s) << "the second reload waits longer";
      }
      m_main = *again;
    }
  }
  ASSERT_TRUE(wait_output("not reloading it again")) << m_program->output();
  ASSERT_TRUE(wait([&] { return shows_own_page(*m_x, window); }, 10s));
  save_screenshot(window, "crash-page");
  EXPECT_FALSE(m_pages->wait_boot("/palomire/web/", 5s)) << "reloaded by itself";
  // The button has the focus: Enter presses it.
  keys(window, "Return");
  auto back = m_pages->wait_boot("/palomire/web/", 20s);
  ASSERT_TRUE(back) << m_program->output();
  EXPECT_TRUE(wait([&] { return !shows_own_page(*m_x, window); }));
}

}  // namespace
}  // namespace palomire::testing

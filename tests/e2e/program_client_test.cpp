// The client window of the real program: the page, its shell marker, the bridge and the
// navigation rule, downloads, closing, and what persists between runs.
#include <sys/stat.h>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using ClientWindow = ProgramTest;

TEST_F(ClientWindow, ShowsTheClientAtItsOriginWithTheShellMarkerBeforeThePageScripts) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(m_main.boot["href"], client_url());
  const Json& seen = m_main.boot["seen"];
  EXPECT_EQ(seen["marker"], Json({{"version", "2.12.2"}}));
  EXPECT_EQ(seen["markerKeys"], Json::array({"version"}));
  EXPECT_EQ(seen["bridge"], "object");
  EXPECT_EQ(seen["readyState"], "loading");

  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  auto facts = m_x->facts(window);
  EXPECT_EQ(facts->title, "Palomire");
  EXPECT_EQ(facts->width, 1088);
  EXPECT_EQ(facts->height, 700);
  // The desktop entry's name, so that docks and notifications find the program.
  EXPECT_EQ(facts->instance, "io.lumrok.palomire");
  EXPECT_EQ(facts->klass, "io.lumrok.palomire");
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
}

// Each command of the access table goes through (whatever the command then makes of its
// arguments); one outside the table is refused by the access check.
TEST_F(ClientWindow, TheBridgeAdmitsTheCommandsOfTheAccessTable) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json answers = m_pages->eval(m_main, R"JS(
    const calls = [
      ['mark_title_bar_overlay', { isOverlay: false }],
      ['open_new_window_cmd', { url: 'https://example.invalid/' }],
      ['plugin:event|emit', { event: 'e2e-ping', payload: 1 }],
      ['plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'nobody' }, event: 'e2e', payload: 2 }],
      ['plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler: 4242 }],
      ['plugin:event|unlisten', { event: 'e2e-ping', eventId: 1 }],
      ['plugin:notification|is_permission_granted', {}],
      ['plugin:notification|request_permission', {}],
      ['plugin:notification|notify', { options: { title: 'From the page', body: 'B' } }],
      ['plugin:shell|open', { path: 'https://example.invalid/opened' }],
      ['plugin:updater|check', {}],
      ['plugin:updater|download', {}],
      ['plugin:updater|download_and_install', {}],
      ['plugin:updater|install', {}],
      ['plugin:window|is_fullscreen', {}],
      ['save_current_url', {}],
      ['set_menu_translations', { translations: {} }],
      ['set_notifications_count', { amount: 0, isMuted: false }],
      ['set_window_title', { title: 'Palomire' }],
      ['plugin:window|set_title', { title: 'nope' }],
      ['plugin:fs|read_file', { path: '/etc/passwd' }],
    ];
    const out = {};
    for (const [cmd, args] of calls) {
      try { out[cmd] = { ok: true, value: await window.palomire.invoke(cmd, args) }; }
      catch (e) { out[cmd] = { ok: false, error: String(e) }; }
    }
    return out;
  )JS",
                                     60s);
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  const struct {
    const char* command;
    Json value;  // null: any answer that is not a refusal
  } expected[] = {
      {"mark_title_bar_overlay", Json({{"ok", true}, {"value", nullptr}})},
      {"open_new_window_cmd", Json({{"ok", true}, {"value", false}})},
      {"plugin:event|emit", Json({{"ok", true}, {"value", nullptr}})},
      {"plugin:event|emit_to", Json({{"ok", true}, {"value", nullptr}})},
      {"plugin:event|listen", Json()},
      {"plugin:event|unlisten", Json({{"ok", true}, {"value", nullptr}})},
      {"plugin:notification|is_permission_granted", Json({{"ok", true}, {"value", true}})},
      {"plugin:notification|request_permission", Json({{"ok", true}, {"value", "granted"}})},
      {"plugin:notification|notify", Json({{"ok", true}, {"value", nullptr}})},
      {"plugin:shell|open", Json({{"ok", true}, {"value", nullptr}})},
      {"plugin:updater|check", Json()},
      {"plugin:updater|download", Json()},
      {"plugin:updater|download_and_install", Json()},
      {"plugin:updater|install", Json()},
      {"plugin:window|is_fullscreen", Json({{"ok", true}, {"value", false}})},
      {"save_current_url", Json({{"ok", true}, {"value", nullptr}})},
      {"set_menu_translations", Json({{"ok", true}, {"value", nullptr}})},
      {"set_notifications_count", Json({{"ok", true}, {"value", nullptr}})},
      {"set_window_title", Json({{"ok", true}, {"value", nullptr}})},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(answers.contains(e.command)) << e.command;
    const Json& answer = answers[e.command];
    EXPECT_NE(answer.value("error", ""),
              std::string("Command ") + e.command + " not allowed by ACL");
    if (!e.value.is_null()) {
      EXPECT_EQ(answer, e.value) << e.command;
    }
  }
  EXPECT_TRUE(answers["plugin:event|listen"]["value"].is_number_unsigned());
  for (const char* refused : {"plugin:window|set_title", "plugin:fs|read_file"})
    EXPECT_EQ(answers[refused],
              Json({{"ok", false},
                    {"error", std::string("Command ") + refused + " not allowed by ACL"}}));

  // The link went to the desktop's browser (here a recorder).
  const auto opened = m_home->path() / "opened.txt";
  EXPECT_TRUE(wait([&] { return read_file(opened) == "https://example.invalid/opened\n"; }))
      << read_file(opened);
  // The notification reached the desktop with the page's title.
  EXPECT_TRUE(m_desktop->wait([&] {
    auto seen = m_desktop->notifications();
    return !seen.empty() && seen.back().summary == "From the page";
  }));
}

// The window never shows a page of another origin: neither navigated nor redirected there. A
// page of another origin in a frame reaches the bridge's message handler but not the bridge:
// without the invoke key nothing it sends is carried out.
TEST_F(ClientWindow, PagesOfAnotherOriginNeverGetTheBridge) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string frame = foreign_url("/foreign/frame.html");
  m_pages->set_route("/palomire/web/away",
                     {{"status", 302}, {"headers", {{"Location", frame}}}, {"body", ""}});

  const struct {
    const char* what;
    std::string target;
  } navigations[] = {
      {"navigated", frame},
      {"redirected", client_url("away")},
      {"plain http of the client host",
       "http://127.0.0.1:" + std::to_string(PALOMIRE_E2E_PORT) + "/palomire/web/"},
      {"data", "data:text/html,<p>data</p>"},
      {"about", "about:blank"},
  };
  for (const auto& n : navigations) {
    m_pages->eval(m_main, "setTimeout(() => { location.href = " + Json(n.target).dump() +
                              "; }, 0); return null;");
    // Give the engine the time to go there and come back.
    std::this_thread::sleep_for(1500ms);
    auto answer = m_pages->run(m_main, "return location.href;", 10s);
    ASSERT_TRUE(answer) << n.what << ": the client page is gone";
    EXPECT_EQ((*answer)["value"], client_url()) << n.what;
  }
  // The foreign server was asked (the rule judges the response), and no page of it ever ran.
  EXPECT_FALSE(m_foreign_pages->requests_to("/foreign/frame.html").empty());
  EXPECT_TRUE(m_foreign_pages->requests_to("/ctl/frame").empty());

  // The same page in a frame: it runs, finds no bridge, and its messages are not carried out.
  m_pages->eval(m_main,
                "const f = document.createElement('iframe'); f.src = " + Json(frame).dump() +
                    "; document.getElementById('frames').appendChild(f); return null;");
  ASSERT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/ctl/frame").empty(); }, 20s));
  auto outcome = parse_json(m_foreign_pages->requests_to("/ctl/frame").front()["v"]);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["palomire"], "undefined");
  EXPECT_EQ((*outcome)["messageHandler"], true);
  EXPECT_EQ((*outcome)["noKey"],
            Json({{"answer", R"({"ok":false,"error":"the request carries no invoke key"})"}}));
  EXPECT_NE((*outcome)["guessedKey"].value("answer", ""), "");  // no envelope: nothing ran
  EXPECT_FALSE((*outcome)["guessedKey"].contains("error"));
  EXPECT_EQ(m_x->facts(main_window())->title, "Palomire");
}

}  // namespace
}  // namespace palomire::testing

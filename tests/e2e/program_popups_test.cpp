// Pop-ups on the real program: one click of the user opens at most one window or hands one
// address to the browser, whatever the page asks for in it; a frame of another origin never opens
// a client window; a plain click on a link to another origin goes to the browser, and a script's
// or a redirect's navigation there is only refused.
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

class PopUps : public ProgramTest {
 protected:
  void begin(Setup setup = {}) {
    ASSERT_NO_FATAL_FAILURE(start(std::move(setup)));
    m_window = main_window();
    ASSERT_TRUE(wait([&] { return m_x->facts(m_window)->viewable; }));
    const auto at = m_x->position(m_window);
    ASSERT_TRUE(at);
    m_at = *at;
  }

  // A click at (x, y) of the client area (CSS pixels at 100 %), the window in front.
  void click(int x, int y) {
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(m_window)}));
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(m_at.first + x),
                          std::to_string(m_at.second + y), "click", "1"}));
  }

  // A plain click on a link to `href` in the client's page (the link made on first use).
  void click_link(const std::string& href) {
    m_pages->eval(m_main, R"JS(
      let link = document.getElementById('link');
      if (!link) {
        link = document.createElement('a');
        link.id = 'link';
        link.textContent = 'link';
        link.style.cssText =
            'position:fixed;left:400px;top:0;width:200px;height:100px;display:block';
        document.body.appendChild(link);
      }
      link.href = )JS" + Json(href).dump() +
                              "; return null;");
    ASSERT_NO_FATAL_FAILURE(click(500, 50));
  }

  // The context menu of the link (click_link made it), and its `item`-th entry (from 1) chosen
  // with the keys: "Open Link", "Open Link in New Window", ...
  void choose_from_link_menu(int item) {
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(m_window)}));
    auto shown = [&] {
      std::size_t n = 0;
      for (XWindowId w : m_x->windows_of(m_program->pid()))
        if (auto f = m_x->facts(w); f && f->viewable) ++n;
      return n;
    };
    const std::size_t before = shown();
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(m_at.first + 500),
                          std::to_string(m_at.second + 50), "click", "3"}));
    ASSERT_TRUE(wait([&] { return shown() > before; }, 10s)) << "no context menu";
    std::vector<std::string> keys = {"xdotool", "key"};
    for (int i = 0; i < item; ++i) keys.emplace_back("Down");
    keys.emplace_back("Return");
    ASSERT_TRUE(run_tool(keys));
  }

  // A click in the middle of a frame of the client's page showing `url` (400 by 200 pixels), once
  // it has loaded.
  void click_in_frame(const std::string& url) {
    m_pages->eval(m_main,
                  "const f = document.createElement('iframe'); f.src = " + Json(url).dump() +
                      "; f.style.cssText = 'position:fixed;left:0;top:200px;width:400px;"
                      "height:200px;border:0'; document.body.appendChild(f);"
                      "await new Promise((r) => f.onload = r); return null;");
    ASSERT_NO_FATAL_FAILURE(click(200, 300));
  }

  // The addresses the desktop's default handler got, in order.
  std::vector<std::string> handed_over() {
    std::vector<std::string> out;
    const std::string text = read_file(m_home->path() / "opened.txt");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  // Client pages started since the last call with `part` in their address, waiting `quiet` for
  // each further one.
  std::vector<std::string> boots(std::string_view part, std::chrono::milliseconds quiet) {
    std::vector<std::string> out;
    while (auto page = m_pages->wait_boot(part, quiet)) out.push_back(page->boot.value("href", ""));
    return out;
  }

  // Every request the client's page made of the program so far has been decided: the page is
  // still there and its windows are as many as `expected`, for a while.
  void expect_windows(std::size_t expected) {
    EXPECT_TRUE(wait([&] { return windows().size() == expected; }, 15s));
    EXPECT_FALSE(wait([&] { return windows().size() != expected; }, 2s))
        << windows().size() << " windows";
  }

  XWindowId m_window = 0;
  std::pair<int, int> m_at;
};

TEST_F(PopUps, OneClickInTheClientPageOpensOneWindowOrOneHandOver) {
  ASSERT_NO_FATAL_FAILURE(begin());
  m_pages->eval(m_main, R"JS(
    window.results = [];
    window.first = 'client';
    const button = document.createElement('button');
    button.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:100px';
    button.textContent = 'thirty of each';
    button.onclick = () => {
      const got = [];
      for (let i = 0; i < 30; i++) {
        const client = location.origin + '/palomire/web/?burst=' + window.first + i;
        const foreign = 'https://example.invalid/burst/' + window.first + i;
        for (const url of window.first === 'client' ? [client, foreign] : [foreign, client])
          got.push(String(window.open(url)));
      }
      window.results.push(got);
    };
    document.body.appendChild(button);
    return null;)JS");

  // The first request of the click opens the one client window; nothing goes to the browser.
  ASSERT_NO_FATAL_FAILURE(click(150, 50));
  ASSERT_TRUE(wait([&] { return m_pages->eval(m_main, "return window.results.length;") == 1; }));
  EXPECT_EQ(m_pages->eval(m_main, "return window.results[0].filter((r) => r !== 'null').length;"),
            0);
  EXPECT_EQ(boots("?burst=", 5s), std::vector<std::string>{client_url("?burst=client0")});
  expect_windows(2);
  EXPECT_EQ(handed_over(), std::vector<std::string>{});

  // The next click hands its first address to the browser, once, and opens no window.
  m_pages->eval(m_main, "window.first = 'foreign'; return null;");
  ASSERT_NO_FATAL_FAILURE(click(150, 50));
  ASSERT_TRUE(wait([&] { return m_pages->eval(m_main, "return window.results.length;") == 2; }));
  EXPECT_TRUE(wait([&] { return !handed_over().empty(); }));
  expect_windows(2);
  EXPECT_EQ(handed_over(), std::vector<std::string>{"https://example.invalid/burst/foreign0"});
  EXPECT_EQ(boots("?burst=", 2s), std::vector<std::string>{});

  // Without a click of the user the page opens nothing.
  m_pages->eval(m_main, R"JS(
    for (let i = 0; i < 10; i++) {
      window.open(location.origin + '/palomire/web/?script=' + i);
      window.open('https://example.invalid/script/' + i);
    }
    return null;)JS");
  expect_windows(2);
  EXPECT_EQ(handed_over(), std::vector<std::string>{"https://example.invalid/burst/foreign0"});
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
}

TEST_F(PopUps, AClickInAFrameOfAnotherOriginOpensNoClientWindow) {
  ASSERT_NO_FATAL_FAILURE(begin());
  // The frame asks for twenty client windows, with and without a referrer, then for one address
  // of its own.
  std::string script =
      "document.getElementById('b').onclick = () => { for (let i = 0; i < 20; i++) "
      "{ window.open('" +
      client_url("?frame=") + "' + i); window.open('" + client_url("?hidden=") +
      "' + i, '_blank', 'noreferrer'); } window.open('" + foreign_url("/foreign/own") +
      "'); fetch('/ctl/clicked'); };";
  m_foreign_pages->set_route("/foreign/popups.html",
                             {{"headers", {{"Content-Type", "text/html"}}},
                              {"body",
                               "<!doctype html><body style='margin:0'><button id=b "
                               "style='width:400px;height:200px'>open</button><script>" +
                                   script + "</script></body>"}});
  ASSERT_NO_FATAL_FAILURE(click_in_frame(foreign_url("/foreign/popups.html")));
  ASSERT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/ctl/clicked").empty(); }))
      << "the frame's button was not clicked";
  EXPECT_TRUE(wait([&] { return !handed_over().empty(); }));
  expect_windows(1);
  EXPECT_EQ(boots("/palomire/web/?", 2s), std::vector<std::string>{});
  EXPECT_EQ(handed_over(), std::vector<std::string>{foreign_url("/foreign/own")});
  // The log says why, for the frame named by its referrer and for the one that sent none.
  EXPECT_TRUE(wait_output("no client window for " + client_url("?frame=0") +
                          ": asked by a frame of another origin (" + foreign_url("/") + ")"))
      << m_program->output();
  EXPECT_TRUE(wait_output("no client window for " + client_url("?hidden=0") +
                          ": the engine does not say which frame asked"))
      << m_program->output();
}

TEST_F(PopUps, APlainClickOnALinkToAnotherOriginGoesToTheBrowserAndAScriptsIsOnlyRefused) {
  ASSERT_NO_FATAL_FAILURE(begin());
  m_pages->set_route("/palomire/web/away",
                     {{"status", 302}, {"headers", {{"Location", foreign_url("/foreign/away")}}}});
  const struct {
    const char* what;
    std::string href;
    std::vector<std::string> handed_over;
  } cases[] = {
      {"a host that does not answer",
       "https://example.invalid/plain",
       {"https://example.invalid/plain"}},
      {"a server of another origin",
       foreign_url("/foreign/frame.html"),
       {foreign_url("/foreign/frame.html")}},
      {"a mail address", "mailto:someone@example.invalid", {"mailto:someone@example.invalid"}},
      {"the client's address that redirects away", client_url("away"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_home->path() / "opened.txt");
    ASSERT_NO_FATAL_FAILURE(click_link(c.href));
    if (c.handed_over.empty()) {
      EXPECT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/foreign/away").empty(); }))
          << "the redirect was not followed";
      EXPECT_FALSE(wait([&] { return !handed_over().empty(); }, 3s));
    } else {
      EXPECT_TRUE(wait([&] { return !handed_over().empty(); }));
      EXPECT_FALSE(wait([&] { return handed_over().size() > 1; }, 1s));
    }
    EXPECT_EQ(handed_over(), c.handed_over);
    // The client's page stays.
    EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
  }

  // The context menu's "Open Link" and "Open Link in New Window" are the user's too.
  std::filesystem::remove(m_home->path() / "opened.txt");
  m_pages->eval(
      m_main,
      "document.getElementById('link').href = 'https://example.invalid/menu'; return null;");
  ASSERT_NO_FATAL_FAILURE(choose_from_link_menu(1));
  EXPECT_TRUE(wait([&] { return !handed_over().empty(); }));
  EXPECT_EQ(handed_over(), std::vector<std::string>{"https://example.invalid/menu"});
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
  m_pages->eval(m_main, "document.getElementById('link').href = " +
                            Json(client_url("?menu")).dump() + "; return null;");
  ASSERT_NO_FATAL_FAILURE(choose_from_link_menu(2));
  EXPECT_TRUE(m_pages->wait_boot("?menu", 15s)) << "no client window";
  EXPECT_TRUE(wait([&] { return windows().size() == 2; }));
  EXPECT_EQ(handed_over(), std::vector<std::string>{"https://example.invalid/menu"});

  // A click on a link in a frame of another origin navigates the frame, as in a browser: nothing
  // goes to the browser.
  std::filesystem::remove(m_home->path() / "opened.txt");
  m_foreign_pages->set_route(
      "/foreign/link.html",
      {{"headers", {{"Content-Type", "text/html"}}},
       {"body", "<!doctype html><body style='margin:0'><a href='" + foreign_url("/foreign/next") +
                    "' style='display:block;width:400px;height:200px'>next</a></body>"}});
  ASSERT_NO_FATAL_FAILURE(click_in_frame(foreign_url("/foreign/link.html")));
  EXPECT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/foreign/next").empty(); }))
      << "the frame did not navigate";
  EXPECT_FALSE(wait([&] { return !handed_over().empty(); }, 3s));
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());

  // A script's navigation away is only refused.
  std::filesystem::remove(m_home->path() / "opened.txt");
  m_pages->eval(m_main, R"JS(
    document.getElementById('link').removeAttribute('href');
    location.href = 'https://example.invalid/script';
    return null;)JS");
  EXPECT_FALSE(wait([&] { return !handed_over().empty(); }, 3s));
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
  expect_windows(2);
}

TEST_F(PopUps, AHandOverThatFindsNoBrowserIsLogged) {
  Setup setup;
  // A desktop without a default handler for web addresses.
  setup.prepare_home = [](const std::filesystem::path& home) {
    std::filesystem::remove(home / "config/mimeapps.list");
    std::filesystem::remove(home / "data/applications/fake-browser.desktop");
  };
  ASSERT_NO_FATAL_FAILURE(begin(std::move(setup)));
  ASSERT_NO_FATAL_FAILURE(click_link("https://example.invalid/nowhere"));
  EXPECT_TRUE(
      wait_output("https://example.invalid/nowhere was not handed to the browser: no "
                  "application is set to open https links"))
      << m_program->output();
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
}

}  // namespace
}  // namespace palomire::testing

// What users expect of a desktop messaging window beyond the client's own page: keyboard
// shortcuts, zoom kept across runs, spell checking, calls (camera and microphone), and pop-ups
// and middle clicks that go where the address belongs.
#include <algorithm>
#include <fstream>
#include <thread>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using Desktop = ProgramTest;

constexpr int kWidth = 1088;  // the window's inner width, in CSS pixels at 100 %

// The page's width in CSS pixels matches the zoom level (within rounding).
bool zoomed_to(Pages& pages, const Page& page, double level) {
  auto width = pages.run(page, "return innerWidth;", 5s);
  return width && (*width)["value"].is_number() &&
         std::abs((*width)["value"].get<double>() - kWidth / level) <= 2;
}

// The Cache-Control header of the last request of the client page.
std::string last_page_cache_control(const HttpsTestServer& server) {
  std::string found = "(none)";
  for (const Json& request : server.requests()) {
    if (request.value("path", "") != "/palomire/web/") continue;
    found = "";
    for (const Json& header : request["headers"])  // [name, value] pairs
      if (header.size() == 2 && header[0] == "Cache-Control") found = header[1].get<std::string>();
  }
  return found;
}

// Each shortcut through synthesised keys, on the real window: reloads, zoom, full screen; and a
// key the page consumes stays the page's.
TEST_F(Desktop, ShortcutsReloadZoomAndGoFullScreenUnlessThePageTakesTheKey) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));

  const struct {
    const char* keys;
    const char* cache_control;  // of the reload's request ("": none, the cache may answer)
  } reloads[] = {{"F5", ""}, {"ctrl+r", ""}, {"ctrl+shift+r", "no-cache"}};
  for (const auto& r : reloads) {
    ASSERT_NO_FATAL_FAILURE(keys(window, r.keys));
    auto again = m_pages->wait_boot("/palomire/web/", 10s);
    ASSERT_TRUE(again) << r.keys << " did not reload";
    EXPECT_NE(again->id, m_main.id);
    EXPECT_EQ(last_page_cache_control(*m_server), r.cache_control) << r.keys;

    m_main = *again;
  }

  const struct {
    const char* keys;
    double level;
  } zooms[] = {{"ctrl+plus", 1.1},  {"ctrl+plus", 1.2}, {"ctrl+minus", 1.1}, {"ctrl+minus", 1.0},
               {"ctrl+minus", 0.9}, {"ctrl+0", 1.0},    {"ctrl+equal", 1.1}, {"ctrl+0", 1.0}};
  for (const auto& z : zooms) {
    ASSERT_NO_FATAL_FAILURE(keys(window, z.keys));
    EXPECT_TRUE(wait([&] { return zoomed_to(*m_pages, m_main, z.level); }, 5s))
        << z.keys << " to " << z.level;
  }
  // Ctrl+scroll zooms too.
  ASSERT_TRUE(run_tool({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
  EXPECT_TRUE(wait([&] { return zoomed_to(*m_pages, m_main, 1.1); }, 5s)) << "Ctrl+wheel up";
  ASSERT_TRUE(run_tool({"xdotool", "keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
  EXPECT_TRUE(wait([&] { return zoomed_to(*m_pages, m_main, 1.0); }, 5s)) << "Ctrl+wheel down";

  ASSERT_NO_FATAL_FAILURE(keys(window, "F11"));
  EXPECT_TRUE(wait([&] { return m_x->facts(window)->width == 1600; })) << "not full screen";
  ASSERT_NO_FATAL_FAILURE(keys(window, "F11"));
  EXPECT_TRUE(wait([&] { return m_x->facts(window)->width == kWidth; })) << "still full screen";

  // The page takes F5 for itself: no reload.
  m_pages->eval(m_main, R"JS(
    window.keys = [];
    addEventListener('keydown', (e) => {
      if (e.key === 'F5') { e.preventDefault(); window.keys.push(e.key); }
    });
    return null;)JS");
  ASSERT_NO_FATAL_FAILURE(keys(window, "F5"));
  EXPECT_FALSE(m_pages->wait_boot("/palomire/web/", 2s)) << "reloaded over the page's handler";
  EXPECT_EQ(m_pages->eval(m_main, "return window.keys;"), Json::array({"F5"}));
}

// Ctrl+W is the window's close request (a second window closes, the last one hides), Ctrl+Q
// quits as the tray's Quit does; the zoom chosen is there again at the next start.
TEST_F(Desktop, CloseAndQuitFromTheKeyboardAndTheZoomOutlivesTheRun) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId first = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(first)->viewable; }));
  EXPECT_EQ(invoke(m_main, "open_new_window_cmd", {{"url", "?second"}}),
            Json({{"ok", true}, {"value", true}}));
  ASSERT_TRUE(m_pages->wait_boot("?second"));
  std::vector<XWindowId> both;
  ASSERT_TRUE(wait([&] {
    both = windows();
    return both.size() == 2 && m_x->facts(both[0])->viewable && m_x->facts(both[1])->viewable;
  }));
  const XWindowId second = both[0] == first ? both[1] : both[0];
  ASSERT_NO_FATAL_FAILURE(keys(second, "ctrl+w"));
  EXPECT_TRUE(wait([&] { return windows().size() == 1; })) << "the second window stayed";
  ASSERT_NO_FATAL_FAILURE(keys(first, "ctrl+w"));
  EXPECT_TRUE(wait([&] { return !m_x->facts(first)->viewable; })) << "the last window stayed";
  EXPECT_TRUE(m_program->running());

  // Back from the tray, zoomed, and quit from the keyboard.
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  ASSERT_TRUE(m_desktop->item_call("Activate"));
  ASSERT_TRUE(wait([&] { return m_x->facts(first)->viewable; }));
  ASSERT_NO_FATAL_FAILURE(keys(first, "ctrl+plus"));
  ASSERT_NO_FATAL_FAILURE(keys(first, "ctrl+plus"));
  ASSERT_TRUE(wait([&] { return zoomed_to(*m_pages, m_main, 1.2); }, 5s));
  ASSERT_NO_FATAL_FAILURE(keys(first, "ctrl+q"));
  ASSERT_EQ(m_program->wait_exit(), 0);

  const auto folder = m_home->path() / "config/io.lumrok.palomire";
  auto kept = parse_json(read_file(folder / "preferences.json"));
  ASSERT_TRUE(kept) << read_file(folder / "preferences.json");
  EXPECT_DOUBLE_EQ((*kept)["zoom"].get<double>(), 1.2);
  // The window state keeps its own format: no zoom in it.
  auto state = parse_json(read_file(folder / ".window-state.json"));
  ASSERT_TRUE(state && state->contains("main"));
  EXPECT_FALSE((*state)["main"].contains("zoom")) << state->dump();

  ASSERT_NO_FATAL_FAILURE(restart_program());
  EXPECT_TRUE(wait([&] { return zoomed_to(*m_pages, m_main, 1.2); }, 5s));
}

// A misspelled word in a text field of the page, in either of the user's languages (from the
// locale), offers corrections in its context menu; the first one replaces the word.
TEST_F(Desktop, MisspelledWordsOfTheUsersLanguagesGetSuggestions) {
  Setup setup;
  setup.environment = {"LANGUAGE=en_US:de_DE", "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="};
  ASSERT_NO_FATAL_FAILURE(start(setup));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    const field = document.createElement('div');
    field.id = 'field';
    field.contentEditable = 'true';
    field.spellcheck = true;
    field.style.cssText = 'position:fixed;left:20px;top:200px;width:600px;height:60px;' +
                          'font:24px sans-serif;background:white';
    document.body.appendChild(field);
    field.focus();
    return null;)JS");
  // English first (the locale's order): its first guess leads. The German word has no English
  // guesses; the German dictionary's first is not obvious, so any other word will do there.
  const struct {
    const char* typed;
    const char* corrected;  // nullptr: any word but the typed one
  } words[] = {{"recieve", "receive"}, {"Schreibtsich", nullptr}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.typed);
    m_pages->eval(m_main, "document.getElementById('field').textContent = ''; return null;");
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
    m_pages->eval(m_main, "document.getElementById('field').focus(); return null;");
    ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "20", std::string(w.typed) + " "}));
    const Json rect = m_pages->eval(m_main, R"JS(
      const text = document.getElementById('field').firstChild;
      const range = document.createRange();
      range.setStart(text, 1);
      range.setEnd(text, 3);
      const r = range.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)JS");
    ASSERT_TRUE(rect.is_array() && rect.size() == 2) << rect.dump();
    const auto at = m_x->position(window);
    ASSERT_TRUE(at);
    const int x = at->first + rect[0].get<int>();
    const int y = at->second + rect[1].get<int>();
    std::this_thread::sleep_for(300ms);  // the checker marks the word
    ASSERT_TRUE(
        run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "3"}));
    std::this_thread::sleep_for(700ms);  // the menu opens
    ASSERT_TRUE(run_tool({"xdotool", "key", "Down", "Return"}));
    Json text;
    EXPECT_TRUE(wait(
        [&] {
          text = m_pages->eval(m_main, "return document.getElementById('field').textContent;");
          if (!text.is_string()) return false;
          // The typed space may have become a no-break space: compare the start only.
          const std::string now = text.get<std::string>();
          if (w.corrected) return now.starts_with(w.corrected);
          return now.size() > 2 && !now.starts_with(w.typed);
        },
        5s))
        << text.dump();
  }
}

// Whether the program or one of the engine's processes has the spell checker's dictionary
// back-end in memory (the checker loads it with the first dictionary).
bool spell_checker_loaded(pid_t program) {
  std::vector<pid_t> processes = children_named(program, "WebKit");
  processes.push_back(program);
  for (pid_t pid : processes) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("hunspell") != std::string::npos) return true;
  }
  return false;
}

// The dictionaries wait for a field to type in: neither loading the page nor focusing what one
// cannot type in loads them; the first focus of a text field does.
TEST_F(Desktop, SpellingDictionariesAreLoadedAtTheFirstFocusOfAField) {
  Setup setup;
  setup.environment = {"LANGUAGE=en_US:de_DE", "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="};
  ASSERT_NO_FATAL_FAILURE(start(setup));
  ASSERT_TRUE(wait([&] { return m_x->facts(main_window())->viewable; }));
  EXPECT_FALSE(spell_checker_loaded(m_program->pid())) << "loaded at start";
  // The channel is heard in a world of its own: the page cannot post to it.
  EXPECT_EQ(m_pages->eval(m_main, "return typeof window.webkit.messageHandlers.typing;"),
            Json("undefined"));
  // The page's answer comes after anything the focus told the program (one connection).
  m_pages->eval(m_main, R"JS(
    const button = document.createElement('button');
    button.textContent = 'not a field';
    document.body.appendChild(button);
    button.focus();
    return document.activeElement === button;)JS");
  EXPECT_EQ(m_pages->eval(m_main, "return document.activeElement.tagName;"), Json("BUTTON"));
  EXPECT_FALSE(spell_checker_loaded(m_program->pid())) << "loaded for a button";
  m_pages->eval(m_main, R"JS(
    const field = document.createElement('textarea');
    document.body.appendChild(field);
    field.focus();
    return null;)JS");
  EXPECT_TRUE(wait([&] { return spell_checker_loaded(m_program->pid()); }))
      << "not loaded once a field had focus";
}

// The libraries of the program's own process whose file names hold any of `names`.
std::vector<std::string> mapped(pid_t program, std::initializer_list<std::string_view> names) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(program) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash + 1);
    for (std::string_view name : names)
      if (file.starts_with(name) && std::find(found.begin(), found.end(), file) == found.end())
        found.push_back(file);
  }
  return found;
}

// The updater's HTTP client (libcurl, the TLS libraries, and libzip, which brings libcrypto too)
// waits for the first transfer: the window is up without it, and the first update check loads it.
// (libnghttp2 and libpsl come with the web engine's own network library.)
TEST_F(Desktop, TheUpdatersHttpLibrariesComeWithTheFirstCheck) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait([&] { return m_x->facts(main_window())->viewable; }));
  const std::initializer_list<std::string_view> http = {
      "libcurl", "libssl", "libcrypto", "libzip", "librtmp", "libssh2", "libpalomire-e2e-http"};
  EXPECT_EQ(mapped(m_program->pid(), http), std::vector<std::string>{}) << "mapped at start";

  // The variant's update host is not reached from here: the check fails on the network, which
  // needs the library loaded first.
  const Json check = invoke(m_main, "plugin:updater|check", Json::object());
  EXPECT_EQ(check.value("ok", true), false) << check.dump();
  EXPECT_EQ(check.dump().find("cannot load the HTTP client"), std::string::npos) << check.dump();
  const auto loaded = mapped(m_program->pid(), http);
  for (std::string_view name : {"libcurl", "libpalomire-e2e-http"})
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                            [&](const std::string& file) { return file.starts_with(name); }))
        << name << " not mapped after the check: " << check.dump();
}

// Calls: the client's request for camera and microphone is asked once, with the program's own
// dialog, and the answer is kept, also for the next run; a page of another origin is refused
// without a question. The engine's mock devices stand in for real ones.
TEST_F(Desktop, TheClientAsksOnceForCameraAndMicrophoneOtherOriginsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  const auto dialogs = [&] {
    std::vector<XWindowId> out;
    for (XWindowId w : m_x->windows_of(m_program->pid()))
      if (w != window && m_x->facts(w) && m_x->facts(w)->viewable) out.push_back(w);
    return out;
  };

  m_pages->eval(m_main, "const f = document.createElement('iframe'); f.src = " +
                            Json(foreign_url("/foreign/capture.html")).dump() +
                            "; document.getElementById('frames').appendChild(f); return null;");
  ASSERT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/ctl/capture").empty(); }, 20s));
  EXPECT_EQ(m_foreign_pages->requests_to("/ctl/capture").front()["v"], "refused:NotAllowedError");
  EXPECT_TRUE(dialogs().empty()) << "asked for another origin";

  const std::string ask = R"JS(
    window.asked = navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then(
        (s) => s.getTracks().map((t) => t.kind).sort().join(','), (e) => e.name);
    return null;)JS";
  m_pages->eval(m_main, ask);
  std::vector<XWindowId> shown;
  ASSERT_TRUE(wait([&] {
    shown = dialogs();
    return shown.size() == 1;
  })) << "no question";
  const auto facts = m_x->facts(shown.front());
  EXPECT_EQ(facts->title, "Palomire");
  std::this_thread::sleep_for(300ms);  // drawn
  save_screenshot(shown.front(), "permission-dialog");
  ASSERT_NO_FATAL_FAILURE(keys(shown.front(), "alt+a"));
  EXPECT_EQ(m_pages->eval(m_main, "return await window.asked;"), "audio,video");
  EXPECT_TRUE(wait([&] { return dialogs().empty(); }));

  // Asked once: the next request is granted without a question, in this run and the next.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "this run" : "the next run");
    if (run == 1) {
      ASSERT_NO_FATAL_FAILURE(restart_program());
    }
    m_pages->eval(m_main, ask);
    EXPECT_EQ(m_pages->eval(m_main, "return await window.asked;"), "audio,video");
    EXPECT_TRUE(dialogs().empty() || !m_x->facts(dialogs().front())->viewable);
  }
}

// window.open and middle clicks: an address of another origin goes to the desktop's handler
// under the links' pattern, one of the client opens a client window; the page gets null, as for
// a blocked pop-up. Both need a user's click, as pop-ups do in a browser.
TEST_F(Desktop, PopUpsAndMiddleClicksGoWhereTheirAddressBelongs) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    window.opened = [];
    const button = document.createElement('button');
    button.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:100px';
    button.textContent = 'open';
    button.onclick = () => { window.opened.push(String(window.open(window.target))); };
    document.body.appendChild(button);
    const link = document.createElement('a');
    link.id = 'link';
    link.textContent = 'link';
    link.style.cssText = 'position:fixed;left:400px;top:0;width:200px;height:100px;display:block';
    document.body.appendChild(link);
    return null;)JS");
  const auto at = m_x->position(window);
  ASSERT_TRUE(at);
  const auto opened = m_home->path() / "opened.txt";
  enum class How { WindowOpen, MiddleClick, DownloadLink };
  const struct {
    const char* what;
    How how;
    std::string target;
    std::string handed_over;  // to the desktop's handler ("" none)
    std::string new_window;   // part of the address of a new client window ("" none)
  } cases[] = {
      {"window.open, another origin", How::WindowOpen, "https://example.invalid/popup?a=1",
       "https://example.invalid/popup?a=1", ""},
      {"window.open, mailto", How::WindowOpen, "mailto:someone@example.invalid",
       "mailto:someone@example.invalid", ""},
      {"window.open, the client", How::WindowOpen, client_url("?popup"), "", "?popup"},
      {"window.open, refused by the pattern", How::WindowOpen, "file:///etc/passwd", "", ""},
      {"middle click, another origin", How::MiddleClick, "https://example.invalid/middle",
       "https://example.invalid/middle", ""},
      {"middle click, the client", How::MiddleClick, client_url("?middle"), "", "?middle"},
      {"download link, another origin", How::DownloadLink, "https://example.invalid/file.bin",
       "https://example.invalid/file.bin", ""},
  };
  std::size_t opens = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read_file(opened);
    const std::size_t windows_before = windows().size();
    // In front of the windows opened so far.
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
    if (c.how == How::WindowOpen) {
      m_pages->eval(m_main, "window.target = " + Json(c.target).dump() + "; return null;");
      ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(at->first + 150),
                            std::to_string(at->second + 50), "click", "1"}));
      ++opens;
      EXPECT_TRUE(
          wait([&] { return m_pages->eval(m_main, "return window.opened.length;") == opens; }));
      EXPECT_EQ(m_pages->eval(m_main, "return window.opened[window.opened.length - 1];"), "null");
    } else {
      m_pages->eval(m_main, "const link = document.getElementById('link'); link.href = " +
                                Json(c.target).dump() + "; link.toggleAttribute('download', " +
                                (c.how == How::DownloadLink ? "true" : "false") +
                                "); return null;");
      ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(at->first + 500),
                            std::to_string(at->second + 50), "click",
                            c.how == How::MiddleClick ? "2" : "1"}));
    }
    if (!c.handed_over.empty()) {
      EXPECT_TRUE(wait([&] { return read_file(opened) == before + c.handed_over + "\n"; }))
          << read_file(opened);
    }
    if (!c.new_window.empty()) {
      EXPECT_TRUE(m_pages->wait_boot(c.new_window, 15s)) << "no client window";
      EXPECT_TRUE(wait([&] { return windows().size() == windows_before + 1; }));
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(windows().size(), windows_before) << "a window opened";
    }
    if (c.handed_over.empty()) {
      EXPECT_EQ(read_file(opened), before) << "handed over";
    }
    // The client's page stays where it was.
    EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
  }
}

}  // namespace
}  // namespace palomire::testing

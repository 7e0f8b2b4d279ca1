// The real program's settings page: opened from the keyboard, the tray and the offline page;
// a media answer changed and forgotten, start at login switched, the proxy used by the engine
// and the updater, and a dead proxy that leaves the settings at hand.
#include <algorithm>
#include <fstream>
#include <thread>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

class Settings : public ProgramTest {
 protected:
  // How often the settings page was ready for keys so far: at every opening and after every
  // change, when it is shown anew.
  std::size_t ready() {
    const std::string out = m_program->output();
    std::size_t count = 0;
    for (std::size_t at = out.find(kReady); at != std::string::npos; at = out.find(kReady, at + 1))
      ++count;
    return count;
  }
  // Waits until the page was shown anew after `before` showings.
  bool wait_ready(std::size_t before) {
    return wait([&] { return ready() > before; }, 30s);
  }
  static constexpr std::string_view kReady = "the settings page is ready";
  // How often the program offered to learn a misspelled word so far.
  std::size_t offered() {
    const std::string out = m_program->output();
    std::size_t count = 0;
    for (std::size_t at = out.find("learn and ignore offered"); at != std::string::npos;
         at = out.find("learn and ignore offered", at + 1))
      ++count;
    return count;
  }
  // A text field of the client page for the spell checker.
  void make_field() {
    m_pages->eval(m_main, R"JS(
      const field = document.createElement('div');
      field.id = 'field';
      field.contentEditable = 'true';
      field.spellcheck = true;
      field.style.cssText = 'position:fixed;left:20px;top:200px;width:600px;height:60px;' +
                            'font:24px sans-serif;background:white';
      document.body.appendChild(field);
      return null;)JS");
  }
  // Types `word` alone into the field and opens the context menu on it.
  void menu_on(XWindowId window, const std::string& word) {
    m_pages->eval(m_main, "document.getElementById('field').textContent = ''; return null;");
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
    m_pages->eval(m_main, "document.getElementById('field').focus(); return null;");
    ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "20", word + " "}));
    const Json rect = m_pages->eval(m_main, R"JS(
      const text = document.getElementById('field').firstChild;
      const range = document.createRange();
      range.setStart(text, 1);
      range.setEnd(text, 2);
      const r = range.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)JS");
    ASSERT_TRUE(rect.is_array() && rect.size() == 2) << rect.dump();
    const auto at = m_x->position(window);
    ASSERT_TRUE(at);
    std::this_thread::sleep_for(300ms);  // the checker marks the word
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(at->first + rect[0].get<int>()),
                          std::to_string(at->second + rect[1].get<int>()), "click", "3"}));
    std::this_thread::sleep_for(700ms);  // the menu opens
  }
};

std::filesystem::path preferences_file(const std::filesystem::path& home) {
  return home / "config" / "io.lumrok.palomire" / "preferences.json";
}

Json read_preferences(const std::filesystem::path& home) {
  std::ifstream in(preferences_file(home));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  return parsed ? *parsed : Json::object();
}

void write_preferences(const std::filesystem::path& home, const Json& values) {
  std::filesystem::create_directories(preferences_file(home).parent_path());
  std::ofstream(preferences_file(home)) << values.dump();
}

// The settings page is open, as the program's log says.
constexpr std::string_view kOpened = "the settings page is open in window";
constexpr std::string_view kClosed = "the settings page is closed";

// Escape on the settings page, until the program says it closed it: a key that comes while the
// page is being shown again after a change finds no page to take it.
bool close_with_escape(const std::function<bool()>& closed, const std::function<void()>& press) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    press();
    if (closed()) return true;
  }
  return false;
}

// Ctrl+Comma opens the page in front of the client's; a camera answer kept as "deny" is
// forgotten there ("Ask me"), so the next request asks again; Close brings the client back.
TEST_F(Settings, AForgottenCameraAnswerIsAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(start({.prepare_home = [](const std::filesystem::path& home) {
    write_preferences(home, {{"media", {{"camera", false}, {"microphone", true}}}});
  }}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  const std::string ask = R"JS(
    window.asked = navigator.mediaDevices.getUserMedia({ video: true }).then(
        (s) => s.getTracks().map((t) => t.kind).join(','), (e) => e.name);
    return null;)JS";
  m_pages->eval(m_main, ask);
  EXPECT_EQ(m_pages->eval(m_main, "return await window.asked;"), "NotAllowedError");

  const std::size_t shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+comma"));
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  std::this_thread::sleep_for(500ms);  // drawn, for the picture
  save_screenshot(window, "settings-page");
  // The camera's choice has the focus: "a" picks "Ask me".
  ASSERT_NO_FATAL_FAILURE(keys(window, "a"));
  ASSERT_TRUE(wait([&] {
    const Json media = read_preferences(m_home->path()).value("media", Json::object());
    return !media.contains("camera") && media.value("microphone", false);
  })) << read_preferences(m_home->path()).dump();

  const auto dialogs = [&] {
    std::vector<XWindowId> out;
    for (XWindowId w : m_x->windows_of(m_program->pid()))
      if (w != window && m_x->facts(w) && m_x->facts(w)->viewable) out.push_back(w);
    return out;
  };
  // The engine keeps a page's refusals until the page is loaded again.
  ASSERT_TRUE(
      close_with_escape([&] { return wait_output(kClosed, 2s); }, [&] { keys(window, "Escape"); }));
  m_pages->eval(m_main, "setTimeout(() => location.reload(), 0); return null;");
  auto reloaded = m_pages->wait_boot();
  ASSERT_TRUE(reloaded);
  m_main = *reloaded;
  m_pages->eval(m_main, ask);
  ASSERT_TRUE(wait([&] { return dialogs().size() == 1; })) << "not asked again";
  ASSERT_NO_FATAL_FAILURE(keys(dialogs().front(), "alt+a"));
  EXPECT_EQ(m_pages->eval(m_main, "return await window.asked;"), "video");
  EXPECT_EQ(read_preferences(m_home->path())["media"]["camera"], true);
}

// "Start when I log in" writes the desktop's autostart entry, which starts this program, and
// takes it away again; the page keeps the focus where the user was.
TEST_F(Settings, StartAtLoginSwitchesTheAutostartEntry) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  const auto entry = m_home->path() / "config" / "autostart" / "io.lumrok.palomire.desktop";
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
  std::size_t shown = ready();
  ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[2].id));  // the tray's "Settings"
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  // Camera, microphone, screen, zoom, then the check box.
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "space"));
  ASSERT_TRUE(wait([&] { return std::filesystem::exists(entry); })) << m_program->output();
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\"" PALOMIRE_E2E_PROGRAM "\""), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application"), std::string::npos) << text;
  ASSERT_TRUE(wait_output("start at login: on"));
  ASSERT_TRUE(wait_ready(shown)) << "not shown again, the focus back on the check box";
  ASSERT_NO_FATAL_FAILURE(keys(window, "space"));
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(entry); })) << m_program->output();
}

// Started hidden where a tray shows the icon: no window appears until the tray brings it.
// Without a tray the window shows after all.
TEST_F(Settings, StartHiddenNeedsATray) {
  const auto hidden = [](const std::filesystem::path& home) {
    write_preferences(home, {{"start_hidden", true}});
  };
  ASSERT_NO_FATAL_FAILURE(start({.prepare_home = hidden}));
  ASSERT_TRUE(wait_output("started hidden in the tray")) << m_program->output();
  EXPECT_FALSE(m_x->facts(main_window())->viewable);
  ASSERT_TRUE(m_desktop->item_call("Activate", 5, 5));
  EXPECT_TRUE(wait([&] { return m_x->facts(main_window())->viewable; }));
}

TEST_F(Settings, StartHiddenWithoutATrayShowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(
      start({.desktop = {.watcher = false}, .prepare_home = [](const std::filesystem::path& home) {
               write_preferences(home, {{"start_hidden", true}});
             }}));
  EXPECT_TRUE(wait([&] { return m_x->facts(main_window())->viewable; }, 20s))
      << m_program->output();
  EXPECT_TRUE(wait_output("no tray shows the icon"));
}

// The requests a proxy saw whose method and target hold `method` and `target_part`.
std::size_t seen(const HttpsTestServer& proxy, std::string_view method,
                 std::string_view target_part) {
  std::size_t count = 0;
  for (const Json& r : proxy.requests())
    if (r.value("method", "") == method &&
        r.value("path", "").find(target_part) != std::string::npos)
      ++count;
  return count;
}

Json manual_proxy(int port) {
  return {{"mode", "manual"}, {"scheme", "http"}, {"host", "127.0.0.1"}, {"port", port}};
}

// A proxy of the user's own carries the pages and the update check; the page's "Test" loads the
// client's address through it and says so.
TEST_F(Settings, TheProxyCarriesThePagesTheUpdaterAndTheTest) {
  HttpsTestServer proxy({}, "127.0.0.1", 0, PALOMIRE_E2E_PKI, /*proxy=*/true);
  ASSERT_NO_FATAL_FAILURE(start({.prepare_home = [&](const std::filesystem::path& home) {
    write_preferences(home, {{"proxy", manual_proxy(proxy.port())}});
  }}));
  const std::string origin = "127.0.0.1:" + std::to_string(PALOMIRE_E2E_PORT);
  EXPECT_GE(seen(proxy, "CONNECT", origin), 1u) << "the page did not come through the proxy";

  // The update check goes to the real update host, through the proxy, which never forwards it.
  const Json check = invoke(m_main, "plugin:updater|check", Json::object());
  EXPECT_EQ(check.value("ok", true), false) << check.dump();
  EXPECT_GE(seen(proxy, "CONNECT", "updates.duderaze.com:443"), 1u)
      << "the updater did not use the proxy: " << check.dump();

  const XWindowId window = main_window();
  const std::size_t before = seen(proxy, "CONNECT", origin);
  const std::size_t shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+comma"));
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  ASSERT_NO_FATAL_FAILURE(keys(window, "alt+t"));
  EXPECT_TRUE(wait_output("proxy test: The client's address loaded: HTTP 200", 30s))
      << m_program->output();
  EXPECT_GT(seen(proxy, "CONNECT", origin), before);
  std::this_thread::sleep_for(300ms);
  save_screenshot(window, "settings-proxy-test");
}

// By default the desktop's proxy: here GNOME's proxy settings (read through GLib's resolver; the
// environment names no proxy, so libcurl alone would not find it) carry both the pages and the
// update check.
TEST_F(Settings, TheDesktopsProxyIsTheDefaultForThePagesAndTheUpdater) {
  HttpsTestServer proxy({}, "127.0.0.1", 0, PALOMIRE_E2E_PKI, /*proxy=*/true);
  const std::string port = std::to_string(proxy.port());
  Setup setup;
  setup.environment = {"XDG_CURRENT_DESKTOP=GNOME",
                       "GSETTINGS_BACKEND=keyfile",
                       "https_proxy=",
                       "HTTPS_PROXY=",
                       "http_proxy=",
                       "all_proxy=",
                       "ALL_PROXY="};
  setup.prepare_home = [&](const std::filesystem::path& home) {
    const auto keyfile = home / "config" / "glib-2.0" / "settings" / "keyfile";
    std::filesystem::create_directories(keyfile.parent_path());
    // GNOME's default leaves loopback out; the test's client is there.
    std::ofstream(keyfile) << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
                           << "[system/proxy/https]\nhost='127.0.0.1'\nport=" << port << "\n"
                           << "[system/proxy/http]\nhost='127.0.0.1'\nport=" << port << "\n";
  };
  ASSERT_NO_FATAL_FAILURE(start(setup));
  const std::string origin = "127.0.0.1:" + std::to_string(PALOMIRE_E2E_PORT);
  EXPECT_GE(seen(proxy, "CONNECT", origin), 1u) << "the page did not come through the proxy";
  const Json check = invoke(m_main, "plugin:updater|check", Json::object());
  EXPECT_EQ(check.value("ok", true), false) << check.dump();
  EXPECT_GE(seen(proxy, "CONNECT", "updates.duderaze.com:443"), 1u)
      << "the updater did not use the desktop's proxy: " << check.dump();
  EXPECT_EQ(read_preferences(m_home->path()).value("proxy", Json()), Json()) << "not the default";
}

// A proxy that does not answer keeps the client's page away: the offline page says so and offers
// the settings, where "No proxy" brings the page back.
TEST_F(Settings, ADeadProxyLeavesTheSettingsAtHand) {
  const int dead = closed_port();
  ASSERT_NO_FATAL_FAILURE(start({.prepare_home =
                                     [&](const std::filesystem::path& home) {
                                       write_preferences(home, {{"proxy", manual_proxy(dead)}});
                                     },
                                 .client_server_down = true}));
  start_client_server();
  ASSERT_TRUE(wait_output("could not be loaded", 30s)) << m_program->output();
  const XWindowId window = main_window();
  std::this_thread::sleep_for(500ms);  // drawn
  save_screenshot(window, "offline-page-settings");
  // "Try again" has the focus; the settings button is next to it.
  ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  const std::size_t shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "Return"));
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  ASSERT_NO_FATAL_FAILURE(keys(window, "alt+n"));
  ASSERT_TRUE(wait_output("proxy: none")) << m_program->output();
  EXPECT_EQ(read_preferences(m_home->path())["proxy"]["mode"], "none");
  ASSERT_TRUE(
      close_with_escape([&] { return wait_output(kClosed, 2s); }, [&] { keys(window, "Escape"); }));
  // Back on the offline page, whose button tries again at once.
  ASSERT_NO_FATAL_FAILURE(keys(window, "Return"));
  EXPECT_TRUE(m_pages->wait_boot("/palomire/web/", 30s)) << m_program->output();
}

}  // namespace
}  // namespace palomire::testing

namespace palomire::testing {
namespace {

// The spelling languages chosen on the settings page apply at once: "the", a word in English
// only, is marked once German is the one language.
TEST_F(Settings, SpellingLanguagesApplyAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start({.environment = {"LANGUAGE=en_US", "LANG=C.UTF-8", "LC_ALL="}}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  make_field();
  ASSERT_NO_FATAL_FAILURE(menu_on(window, "the"));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  ASSERT_NO_FATAL_FAILURE(menu_on(window, "Zxcvbnmq"));  // marked in any language
  ASSERT_TRUE(wait([&] { return offered() == 1u; }));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  EXPECT_EQ(offered(), 1u) << "an English word is marked in English";

  // The page lists the installed dictionaries in order, after camera, microphone, screen, zoom
  // and the two start choices.
  std::vector<std::string> dictionaries;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/hunspell"))
    if (entry.path().extension() == ".dic") dictionaries.push_back(entry.path().stem().string());
  std::sort(dictionaries.begin(), dictionaries.end());
  const auto german = std::find(dictionaries.begin(), dictionaries.end(), "de_DE");
  if (german == dictionaries.end()) GTEST_SKIP() << "no German dictionary (scripts/setup)";
  const std::size_t shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+comma"));
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  const auto tabs = 6 + (german - dictionaries.begin());
  for (int i = 0; i < tabs; ++i) ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  ASSERT_NO_FATAL_FAILURE(keys(window, "space"));
  ASSERT_TRUE(wait_output("spelling languages: de_DE")) << m_program->output();
  EXPECT_EQ(read_preferences(m_home->path())["spelling_languages"], Json::array({"de_DE"}));
  ASSERT_TRUE(
      close_with_escape([&] { return wait_output(kClosed, 2s); }, [&] { keys(window, "Escape"); }));

  ASSERT_NO_FATAL_FAILURE(menu_on(window, "the"));
  EXPECT_TRUE(wait([&] { return offered() == 2u; })) << "not marked in German";
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
}

// A word the dictionaries lack, learned from the context menu of a text field: it goes into the
// personal word list kept with the preferences, and the checker no longer marks it; a word only
// ignored leaves the list when the program ends.
TEST_F(Settings, LearnAndIgnoreFromTheContextMenu) {
  ASSERT_NO_FATAL_FAILURE(start({.environment = {"LANGUAGE=en_US", "LANG=C.UTF-8", "LC_ALL="}}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  make_field();
  const auto list = m_home->path() / "config" / "io.lumrok.palomire" / "spelling" / "en_US.dic";
  const auto list_holds = [&](const std::string& word) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
      if (line == word) return true;
    return false;
  };

  ASSERT_NO_FATAL_FAILURE(menu_on(window, "Palomirez"));
  ASSERT_EQ(offered(), 1u) << m_program->output();
  save_screenshot(window, "spelling-menu");
  ASSERT_TRUE(run_tool({"xdotool", "key", "l"}));
  ASSERT_TRUE(wait_output("learned for the spell checker: Palomirez")) << m_program->output();
  EXPECT_TRUE(list_holds("Palomirez"));

  ASSERT_NO_FATAL_FAILURE(menu_on(window, "Qwertzuiopx"));
  ASSERT_EQ(offered(), 2u);
  // The first item that can be chosen ("No Guesses Found" cannot), as "i" is also the engine's
  // "Insert Emoji" and "Input Methods".
  ASSERT_TRUE(run_tool({"xdotool", "key", "Down", "Return"}));
  ASSERT_TRUE(wait_output("ignored in this run for the spell checker: Qwertzuiopx"))
      << m_program->output();
  EXPECT_TRUE(list_holds("Qwertzuiopx"));

  // Learned and ignored words are no longer marked: their menus offer nothing to learn, while
  // another misspelled word's still does.
  for (const char* word : {"Palomirez", "Qwertzuiopx"}) {
    ASSERT_NO_FATAL_FAILURE(menu_on(window, word));
    ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  }
  ASSERT_NO_FATAL_FAILURE(menu_on(window, "Zxcvbnmq"));
  ASSERT_TRUE(wait([&] { return offered() == 3u; }));
  EXPECT_EQ(offered(), 3u) << "a learned or ignored word is still marked";
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));

  // The program's end takes the ignored word out; the learned one stays.
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+q"));
  EXPECT_EQ(m_program->wait_exit(), 0);
  EXPECT_TRUE(list_holds("Palomirez"));
  EXPECT_FALSE(list_holds("Qwertzuiopx"));
}

}  // namespace
}  // namespace palomire::testing

namespace palomire::testing {
namespace {

// Screen sharing from the client page (a click, as a call's "share screen" button): the same
// question as for the camera, naming the screen; the answer is kept as "screen" and shown on the
// settings page; the engine's made-up screen stands in for the desktop's capture.
TEST_F(Settings, ScreenSharingAsksNamingTheScreenAndKeepsTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    window.shared = [];
    const button = document.createElement('button');
    button.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:100px';
    button.textContent = 'share';
    button.onclick = () => {
      window.shared.push(navigator.mediaDevices.getDisplayMedia({ video: true }).then(
          (s) => s.getVideoTracks().length + ' video', (e) => e.name));
    };
    document.body.appendChild(button);
    return null;)JS");
  const auto at = m_x->position(window);
  ASSERT_TRUE(at);
  const auto click = [&] {
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(at->first + 150),
                          std::to_string(at->second + 50), "click", "1"}));
  };
  const auto dialogs = [&] {
    std::vector<XWindowId> out;
    for (XWindowId w : m_x->windows_of(m_program->pid()))
      if (w != window && m_x->facts(w) && m_x->facts(w)->viewable) out.push_back(w);
    return out;
  };
  const auto result = [&](int index) {
    return m_pages->eval(m_main, "return await window.shared[" + std::to_string(index) + "];");
  };

  // Refused first: the page hears NotAllowedError, and the refusal is kept.
  ASSERT_NO_FATAL_FAILURE(click());
  ASSERT_TRUE(wait([&] { return dialogs().size() == 1; })) << "no question";
  std::this_thread::sleep_for(300ms);  // drawn
  save_screenshot(dialogs().front(), "screen-share-dialog");
  ASSERT_NO_FATAL_FAILURE(keys(dialogs().front(), "alt+d"));
  EXPECT_EQ(result(0), "NotAllowedError");
  EXPECT_EQ(read_preferences(m_home->path())["media"]["screen"], false);
  ASSERT_TRUE(wait([&] { return dialogs().empty(); }));

  // Allowed on the settings page; a new page shares the (made-up) screen without a question.
  const std::size_t shown = ready();
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+comma"));
  ASSERT_TRUE(wait_ready(shown)) << m_program->output();
  ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  // The screen's choice; typing "a" twice goes past "Ask me" to "Allowed".
  ASSERT_NO_FATAL_FAILURE(keys(window, "a"));
  ASSERT_NO_FATAL_FAILURE(keys(window, "a"));
  ASSERT_TRUE(wait_output("screen answer: allow")) << m_program->output();
  ASSERT_TRUE(
      close_with_escape([&] { return wait_output(kClosed, 2s); }, [&] { keys(window, "Escape"); }));
  m_pages->eval(m_main, "setTimeout(() => location.reload(), 0); return null;");
  auto reloaded = m_pages->wait_boot();
  ASSERT_TRUE(reloaded);
  m_main = *reloaded;
  m_pages->eval(m_main, R"JS(
    window.shared = [];
    const button = document.createElement('button');
    button.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:100px';
    button.onclick = () => {
      window.shared.push(navigator.mediaDevices.getDisplayMedia({ video: true }).then(
          (s) => s.getVideoTracks().length + ' video', (e) => e.name));
    };
    document.body.appendChild(button);
    return null;)JS");
  ASSERT_NO_FATAL_FAILURE(click());
  EXPECT_EQ(result(0), "1 video");
  EXPECT_TRUE(dialogs().empty());
}

}  // namespace
}  // namespace palomire::testing

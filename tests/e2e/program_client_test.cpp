// The client window of the real program: the page, its shell marker, the bridge and the
// navigation rule, downloads, closing, and what persists between runs.
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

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

// The end of every download goes to the listeners of every client window, failed ones too.
TEST_F(ClientWindow, DownloadsEndWithDownloadFinishedInEveryWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_pages->set_route("/palomire/web/broken.bin",
                     {{"body", std::string(200000, 'x')},
                      {"headers", {{"Content-Type", "application/octet-stream"}}},
                      {"close_after", 1000}});
  EXPECT_EQ(invoke(m_main, "open_new_window_cmd", {{"url", "?second"}}),
            Json({{"ok", true}, {"value", true}}));
  auto second = m_pages->wait_boot("?second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(wait([&] { return windows().size() == 2; }));
  const std::string listen = R"JS(
    window.finished = [];
    await window.palomire.listen('download-finished', (e) => window.finished.push(e.payload));
    return null;)JS";
  m_pages->eval(m_main, listen);
  m_pages->eval(*second, listen);

  const struct {
    const char* file;
    bool success;
  } downloads[] = {{"file.bin", true}, {"broken.bin", false}};
  std::size_t expected = 0;
  for (const auto& d : downloads) {
    m_pages->eval(m_main, std::string("const a = document.createElement('a'); a.href = '") +
                              d.file +
                              "'; a.download = ''; document.body.appendChild(a); a.click();"
                              " return null;");
    ++expected;
    for (const Page* page : {&m_main, &*second}) {
      Json finished;
      ASSERT_TRUE(wait(
          [&] {
            finished = m_pages->eval(*page, "return window.finished;");
            return finished.is_array() && finished.size() == expected;
          },
          30s))
          << d.file << " " << finished.dump();
      EXPECT_EQ(finished.back(), Json({{"url", client_url(d.file)}, {"success", d.success}}));
    }
  }
  // The complete one is in the engine's default folder (Downloads, or the home folder).
  const auto home = m_home->path();
  EXPECT_TRUE(std::filesystem::exists(home / "Downloads/file.bin") ||
              std::filesystem::exists(home / "file.bin"));
}

// Closing: a second window closes for real, the only one is hidden (a tray can bring it back).
TEST_F(ClientWindow, TheLastWindowHidesOnCloseOthersClose) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const XWindowId first = main_window();
  EXPECT_EQ(invoke(m_main, "open_new_window_cmd", {{"url", "?second"}}),
            Json({{"ok", true}, {"value", true}}));
  ASSERT_TRUE(m_pages->wait_boot("?second"));
  std::vector<XWindowId> both;
  ASSERT_TRUE(wait([&] {
    both = windows();
    return both.size() == 2;
  }));
  const XWindowId second = both[0] == first ? both[1] : both[0];

  m_x->request_close(second);
  ASSERT_TRUE(wait([&] { return windows().size() == 1; })) << "the second window stayed";
  EXPECT_EQ(windows().front(), first);

  m_x->request_close(first);
  ASSERT_TRUE(wait([&] { return !m_x->facts(first)->viewable; })) << "the only window stayed";
  auto facts = m_x->facts(first);
  ASSERT_TRUE(facts) << "the only window was destroyed";
  EXPECT_NE(facts->wm_state, 3) << "hidden, not minimised";
  EXPECT_TRUE(m_program->running());
  // Its page lives on.
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
}

// The program's own folders and files that others could reach (others may read a home folder):
// "mode path" of each, where folders must be 0700 and files 0600.
std::vector<std::string> open_to_others(const std::filesystem::path& home) {
  std::vector<std::string> found;
  for (const char* base : {"config", "data", "cache", "state"}) {
    const auto folder = home / base / "io.lumrok.palomire";
    if (!std::filesystem::exists(folder)) continue;
    std::vector<std::filesystem::path> all = {folder};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      all.push_back(entry.path());
    for (const auto& path : all) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (st.st_mode & 077)
        found.push_back(fmt::format("{:o} {}", st.st_mode & 07777, path.string()));
    }
  }
  return found;
}

// Cookies and storage outlive the run, in the program's data folder, and like everything else
// the program keeps (window state, log) they are the user's alone, after the first run and after
// a later one that found them open.
TEST_F(ClientWindow, CookiesAndStoragePersistAcrossRunsForTheUserAlone) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_pages->eval(m_main, R"JS(
    document.cookie = 'kept=yes; max-age=86400; path=/; secure';
    localStorage.setItem('kept', 'also');
    return null;)JS");
  // Quit through the tray menu, as a user would, so that the engine writes its data out.
  auto quit = [&] {
    ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
    ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[1].id));
    ASSERT_EQ(m_program->wait_exit(), 0);
  };
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_TRUE(
      std::filesystem::exists(m_home->path() / "data/io.lumrok.palomire/webkit/cookies.sqlite"));
  EXPECT_EQ(open_to_others(m_home->path()), std::vector<std::string>());

  // As an older version left them: open to others. The next run closes them.
  const auto& home = m_home->path();
  for (const char* folder :
       {"config/io.lumrok.palomire", "data/io.lumrok.palomire", "data/io.lumrok.palomire/webkit",
        "cache/io.lumrok.palomire", "state/io.lumrok.palomire", "state/io.lumrok.palomire/logs"})
    chmod((home / folder).c_str(), 0755);
  for (const char* file : {"config/io.lumrok.palomire/.window-state.json",
                           "data/io.lumrok.palomire/webkit/cookies.sqlite",
                           "state/io.lumrok.palomire/logs/Palomire.log"})
    chmod((home / file).c_str(), 0644);
  ASSERT_FALSE(open_to_others(home).empty());
  ASSERT_NO_FATAL_FAILURE(restart_program());
  EXPECT_EQ(m_pages->eval(m_main, "return [document.cookie, localStorage.getItem('kept')];"),
            Json::array({"kept=yes", "also"}));
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(open_to_others(m_home->path()), std::vector<std::string>());
}

// The toolkit's own warnings are records of the program's log, with their level, one line each
// even when they quote outside text that holds a line break (here a theme's style sheet).
TEST_F(ClientWindow, TheToolkitsWarningsAreOneRecordEachInTheLog) {
  // "\a " is a line feed inside a style sheet's name: the property is called "forged\nrecord".
  TempFolder themes;
  const auto sheet = themes.path() / "themes/Broken/gtk-3.0/gtk.css";
  std::filesystem::create_directories(sheet.parent_path());
  write_file(sheet, "* { forged\\a record: 1; }\n");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  ASSERT_NO_FATAL_FAILURE(
      start({.environment = {
                 "GTK_THEME=Broken",
                 "XDG_DATA_DIRS=" + themes.path().string() + ":" +
                     (data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share")}}));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
  ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[1].id));
  ASSERT_EQ(m_program->wait_exit(), 0);
  const std::string log = read_file(m_home->path() / "state/io.lumrok.palomire/logs/Palomire.log");
  std::vector<std::string> records;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("[")) << "a line that is no record: " << line;
    if (line.find("Theme parsing error") != std::string::npos) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 1u) << log;
  EXPECT_NE(records[0].find("[Gtk][WARN] Theme parsing error: "), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("'forged\\nrecord'"), std::string::npos) << records[0];
}

// The window comes back where the user left it: the window state follows the real window's
// moves and resizes, is written at Quit and applied at the next start.
TEST_F(ClientWindow, TheWindowComesBackWhereTheUserLeftIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  const auto placed_at = m_x->position(window);
  ASSERT_TRUE(placed_at);
  m_x->move_resize(window, 200, 150, 900, 560);
  ASSERT_TRUE(wait([&] {
    auto f = m_x->facts(window);
    return f && f->width == 900 && f->height == 560;
  }));
  // Moved, and no longer moving.
  std::optional<std::pair<int, int>> left_at;
  ASSERT_TRUE(wait([&] {
    auto before = m_x->position(window);
    std::this_thread::sleep_for(100ms);
    left_at = m_x->position(window);
    return before && left_at && *before == *left_at && *left_at != *placed_at;
  }));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
  ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[1].id));
  ASSERT_EQ(m_program->wait_exit(), 0);
  auto state =
      parse_json(read_file(m_home->path() / "config/io.lumrok.palomire/.window-state.json"));
  ASSERT_TRUE(state && state->contains("main"));
  EXPECT_EQ((*state)["main"]["width"], 900) << state->dump();
  EXPECT_EQ((*state)["main"]["height"], 560) << state->dump();

  ASSERT_NO_FATAL_FAILURE(restart_program());
  window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  EXPECT_TRUE(wait([&] {
    auto f = m_x->facts(window);
    return f && f->width == 900 && f->height == 560 && m_x->position(window) == left_at;
  })) << "at "
      << m_x->position(window)->first << "," << m_x->position(window)->second << " size "
      << m_x->facts(window)->width << "x" << m_x->facts(window)->height << ", left at "
      << left_at->first << "," << left_at->second;
}

// A termination signal (the session ending, `kill`) ends the program as Quit does: the window
// state is saved and the engine writes its data out.
TEST_F(ClientWindow, ATerminationSignalEndsTheProgramInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_pages->eval(m_main, "localStorage.setItem('signalled', 'kept'); return null;");
  const auto state = m_home->path() / "config/io.lumrok.palomire/.window-state.json";
  ASSERT_FALSE(std::filesystem::exists(state));
  ASSERT_EQ(kill(m_program->pid(), SIGTERM), 0);
  ASSERT_EQ(m_program->wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::exists(state)) << "no window state saved";

  ASSERT_NO_FATAL_FAILURE(restart_program());
  EXPECT_EQ(m_pages->eval(m_main, "return localStorage.getItem('signalled');"), "kept");
}

// The process service: restart runs the program again (a new page starts), exit ends it with
// the page's code.
TEST_F(ClientWindow, ThePageCanRestartAndEndTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  const pid_t pid = m_program->pid();
  m_pages->run(m_main, "window.palomire.invoke('plugin:process|restart', {}); return null;", 2s);
  auto again = m_pages->wait_boot("/palomire/web/");
  ASSERT_TRUE(again) << "no page after the restart; output:\n" << m_program->output();
  EXPECT_NE(again->id, m_main.id);
  EXPECT_TRUE(m_program->running());
  EXPECT_EQ(m_program->pid(), pid);  // the same process, running the program anew
  m_pages->run(*again, "window.palomire.invoke('plugin:process|exit', { code: 7 }); return null;",
               2s);
  EXPECT_EQ(m_program->wait_exit(), 7);
}

// A drag that the page turns into a window move (as a custom title bar does) moves the window
// with the pointer.
TEST_F(ClientWindow, StartDraggingMovesTheWindowWithThePointer) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    document.addEventListener('mousedown', (e) => {
      if (e.button === 0) window.palomire.invoke('plugin:window|start_dragging', {});
    });
    return null;)JS");
  const auto before = m_x->position(window);
  ASSERT_TRUE(before);
  const int x = before->first + 300;
  const int y = before->second + 200;
  ASSERT_TRUE(
      run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}));
  std::this_thread::sleep_for(300ms);  // the page asks for the move
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(run_tool(
        {"xdotool", "mousemove", std::to_string(x + step * 30), std::to_string(y + step * 16)}));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(run_tool({"xdotool", "mouseup", "1"}));
  EXPECT_TRUE(wait([&] {
    auto now = m_x->position(window);
    return now && now->first == before->first + 150 && now->second == before->second + 80;
  })) << "the window is at "
      << m_x->position(window)->first << "," << m_x->position(window)->second << ", was at "
      << before->first << "," << before->second;
}

// A WAV file of a short tone: 8 kHz, 8 bits, mono.
std::string tone_wav() {
  const std::uint32_t samples = 4000;
  std::string data;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    data.push_back(static_cast<char>(v));
    data.push_back(static_cast<char>(v >> 8));
  };
  data += "RIFF";
  u32(36 + samples);
  data += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  data += "data";
  u32(samples);
  for (std::uint32_t i = 0; i < samples; ++i)
    data.push_back(static_cast<char>((i / 8) % 2 ? 200 : 56));
  return data;
}

std::string base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

// Media with sound starts without a user gesture (the window's autoplay argument).
TEST_F(ClientWindow, MediaPlaysWithoutAUserGesture) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_pages->set_route("/palomire/web/tone.wav", {{"body_base64", base64(tone_wav())},
                                                {"headers", {{"Content-Type", "audio/wav"}}}});
  EXPECT_EQ(m_pages->eval(m_main, R"JS(
    const audio = new Audio('tone.wav');
    try { await audio.play(); return 'played'; } catch (e) { return e.name; })JS"),
            "played");
}

}  // namespace
}  // namespace palomire::testing

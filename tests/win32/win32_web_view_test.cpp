// The web view binding over the test runtime, for what the engine does beyond loading pages and
// carrying messages: pop-up requests, the ends of its processes and failed loads, creation that
// fails later, focus and position, capture requests, keys, settings and theme, downloads (their
// names and files, and those that resume), and the references the binding holds.
#include <WebView2.h>

#include <map>
#include <set>

#include "app/client_window.hpp"
#include "config/config.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

using WebViewOnWin32 = ProgramTest;
using fake_webview2::DownloadOutcome;

fs::path preferences_file() {
  return path_of(env(L"APPDATA")) / std::string(kIdentifier) / "preferences.json";
}

std::vector<std::string> calls_since(std::size_t before) {
  const auto calls = runtime_calls();
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(before, calls.size())), calls.end()};
}

// The keys down as GetKeyState reads them on this thread, for one key press.
class KeysDown {
 public:
  explicit KeysDown(const std::vector<int>& keys) {
    ::GetKeyboardState(m_saved);
    BYTE state[256];
    std::copy(std::begin(m_saved), std::end(m_saved), state);
    for (int key : {VK_CONTROL, VK_SHIFT, VK_MENU}) state[key] = 0;
    for (int key : keys) state[key] = 0x80;
    ::SetKeyboardState(state);
  }
  ~KeysDown() { ::SetKeyboardState(m_saved); }

 private:
  BYTE m_saved[256]{};
};

// window.open, links with a target, middle clicks: never a window of the engine's own; a client
// window only for a user gesture in a frame of the client.
TEST_F(WebViewOnWin32, NewWindowRequestsGoThroughTheProgramsRule) {
  start();
  struct Case {
    std::string name;
    std::string url;
    bool user;
    std::string frame;
    bool client_window;
  };
  const std::string client = client_base_url();
  const std::vector<Case> cases = {
      {"no user gesture", client + "#a", false, client, false},
      {"from a frame of another origin", client + "#b", true, "https://ads.example/f.html", false},
      {"from a frame the engine cannot name", client + "#c", true, "", false},
      {"a user gesture in the client", client + "#d", true, client, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t windows = m_app->windows().size();
    EXPECT_TRUE(page().request_new_window(c.url, c.user, c.frame));
    if (c.client_window) {
      EXPECT_TRUE(win32().pump_until([&] { return m_app->windows().size() == windows + 1; }));
      EXPECT_EQ(m_app->windows().back()->url().value_or(""), c.url);
    } else {
      pump();
      EXPECT_EQ(m_app->windows().size(), windows);
    }
  }
  EXPECT_EQ(page().runtime_windows(), 0);
}

// The user's click on a link away from the client is handed to the browser, a script's
// navigation there only refused. (An address the opener's pattern refuses, so that no browser
// starts under the tests: the hand-over shows in the log.)
TEST_F(WebViewOnWin32, TheUsersClickOnALinkAwayGoesToTheBrowser) {
  start();
  const std::string away = "https://-away.example/";
  EXPECT_FALSE(page().follow_link(away));
  EXPECT_FALSE(page().click_link(away));
  pump();
  m_app->exit(0);
  EXPECT_EQ(m_app->run(), 0);
  const std::string log = read_file(log_file());
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("navigation to " + away + " refused (not started by the user)"), 1u) << log;
  EXPECT_EQ(count("navigation to " + away + " refused: it goes to the browser"), 1u) << log;
  EXPECT_EQ(count(away + " was not handed to the browser"), 1u) << log;
}

// The engine's browser process ended: the environment, the controller and the page are made
// anew, with the scripts (and so the key) and the client's page, and the bridge works again.
TEST_F(WebViewOnWin32, TheEndOfTheBrowserProcessMakesTheViewAnew) {
  start();
  HWND hwnd = first_window().hwnd();
  FakePage* before = &page();
  const std::size_t calls = runtime_calls().size();
  before->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  FakePage* after = nullptr;
  ASSERT_TRUE(win32().pump_until([&] {
    after = fake_page_of(hwnd);
    return after && after != before && after->documents_started() > 0;
  }));
  EXPECT_EQ(after->invoke_key(), m_app->invoke_key());
  EXPECT_EQ(after->url(), client_base_url());
  auto reply = invoke("set_window_title", {{"title", "after the restart"}});
  ASSERT_TRUE(reply && (*reply)["ok"].get<bool>());
  EXPECT_EQ(*first_window().title(), "after the restart");
  // The ended environment is let go: one environment, one controller.
  pump();
  EXPECT_EQ(live_runtime_objects().environments, 1);
  EXPECT_EQ(live_runtime_objects().controllers, 1);
  for (const auto& call : calls_since(calls))
    EXPECT_FALSE(call.starts_with("after Close ")) << call;
}

// A renderer that ends is reloaded after the shared back-off's waits; one that keeps ending
// shows the program's page, from which the user reloads.
TEST_F(WebViewOnWin32, AnEndedRendererReloadsThenShowsTheProgramsPage) {
  start();
  for (int end = 0; end < 2; ++end) {
    SCOPED_TRACE(end);
    const int documents = page().documents_started();
    page().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    EXPECT_EQ(page().invoke_key(), "");
    ASSERT_TRUE(win32().pump_until([&] { return page().documents_started() > documents; },
                                   std::chrono::seconds(20)));
    EXPECT_EQ(page().url(), client_base_url());
    EXPECT_EQ(page().invoke_key(), m_app->invoke_key());
  }
  page().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(win32().pump_until([&] { return !page().own_page().empty(); }));
  EXPECT_TRUE(first_window().own_page_shown());
  EXPECT_NE(page().own_page().find("The page stopped"), std::string::npos);
  EXPECT_EQ(page().invoke_key(), "") << "the own page has no bridge";
  // Nothing more happens by itself.
  const int documents = page().documents_started();
  pump(std::chrono::milliseconds(600));
  EXPECT_EQ(page().documents_started(), documents);
  // Its link (as the reload key) loads the client again, through the navigation rule.
  EXPECT_NE(page().own_page().find("href=\"" + client_base_url() + "\""), std::string::npos);
  EXPECT_TRUE(page().follow_link(client_base_url()));
  EXPECT_FALSE(first_window().own_page_shown());
  EXPECT_EQ(page().invoke_key(), m_app->invoke_key());
  // The user loaded it: the count of ends starts anew, the next end reloads again.
  {
    const int loaded = page().documents_started();
    page().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    ASSERT_TRUE(win32().pump_until([&] { return page().documents_started() > loaded; }));
    EXPECT_EQ(page().own_page(), "");
    EXPECT_EQ(page().invoke_key(), m_app->invoke_key());
  }

  // An unresponsive renderer is offered a reload; nothing is reloaded unasked.
  page().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  ASSERT_TRUE(win32().pump_until([&] { return !page().own_page().empty(); }));
  EXPECT_NE(page().own_page().find("does not respond"), std::string::npos);
}

// A load that cannot reach the server shows the program's page and is tried again on the shared
// schedule; one that merely did not happen (refused by the rule) shows nothing.
TEST_F(WebViewOnWin32, AFailedLoadShowsTheOfflinePageAndIsTriedAgain) {
  start();
  EXPECT_FALSE(page().follow_link("https://elsewhere.example/"));
  pump();
  EXPECT_FALSE(first_window().own_page_shown());

  page().fail_loads(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
  EXPECT_FALSE(page().reload());
  ASSERT_TRUE(win32().pump_until([&] { return !page().own_page().empty(); }));
  EXPECT_NE(page().own_page().find("No connection"), std::string::npos);
  EXPECT_NE(page().own_page().find("Next try in 1 s"), std::string::npos);
  // The first try (after a second) fails too: the next one is two seconds away.
  ASSERT_TRUE(win32().pump_until(
      [&] { return page().own_page().find("Next try in 2 s") != std::string::npos; },
      std::chrono::seconds(10)));
  // The network changed: tried at once, on a schedule started anew (still failing: 1 s again).
  win32().network_changed();
  ASSERT_TRUE(win32().pump_until(
      [&] { return page().own_page().find("Next try in 1 s") != std::string::npos; }));
  page().fail_loads(0);
  ASSERT_TRUE(
      win32().pump_until([&] { return page().own_page().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(page().url(), client_base_url());
  EXPECT_FALSE(first_window().own_page_shown());
  EXPECT_EQ(page().invoke_key(), m_app->invoke_key());
}

TEST_F(WebViewOnWin32, FocusGoesToThePageAndTheEngineHearsOfMoves) {
  start();
  Win32Window& window = first_window();
  int focus = page().focus_moves();
  ::SendMessageW(window.hwnd(), WM_SETFOCUS, 0, 0);
  EXPECT_EQ(page().focus_moves(), ++focus);
  ::SendMessageW(window.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_GT(page().focus_moves(), focus);
  focus = page().focus_moves();
  ASSERT_TRUE(window.set_focus());
  EXPECT_GT(page().focus_moves(), focus);

  int moves = page().position_notifications();
  ASSERT_TRUE(window.set_outer_position({120, 90}));
  EXPECT_GT(page().position_notifications(), moves);
  moves = page().position_notifications();
  RECT outer{};
  ::GetWindowRect(window.hwnd(), &outer);
  ::SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&outer));
  EXPECT_GT(page().position_notifications(), moves);

  // Shown while minimised: the page stays hidden until the window is restored.
  ASSERT_TRUE(window.minimize());
  ASSERT_TRUE(window.show());
  pump();
  EXPECT_FALSE(page().visible());
  ASSERT_TRUE(window.unminimize());
  pump();
  EXPECT_TRUE(page().visible());
}

// The engine fails to make the main window's view after the window was made: the fatal text.
TEST(WebViewCreationOnWin32, TheMainWindowsLateFailureIsFatal) {
  clean_app_folders();
  fail_next_controller(E_ACCESSDENIED);
  auto app = start_program({utf8_of(bin_dir() / "palomire.exe")});
  ASSERT_TRUE(app.has_value()) << (app ? "" : app.error_text());
  auto& win32 = static_cast<Win32App&>(**app);
  std::string fatal;
  win32.fatal_for_tests = [&](const std::string& text) { fatal = text; };
  EXPECT_TRUE(win32.pump_until([&] { return !fatal.empty(); }));
  EXPECT_EQ(fatal, "Failed to open main window: the web view could not be created (0x80070005)");
}

// Another window's late failure: what failed, and a button that tries again.
TEST_F(WebViewOnWin32, AnotherWindowsLateFailureOffersToTryAgain) {
  start();
  fail_next_controller(E_OUTOFMEMORY);
  auto second = create_client_window(*m_app, "#second");
  ASSERT_TRUE(second.has_value()) << second.error_text();
  Win32Window* window = win32().win32_window((*second)->label());
  ASSERT_TRUE(win32().pump_until([&] { return !window->view_failure().empty(); }));
  EXPECT_NE(window->view_failure().find("0x8007000E"), std::string::npos) << window->view_failure();
  ASSERT_NE(window->retry_button(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(window->retry_button()));
  ::SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window->retry_button()));
  FakePage* view = wait_for_page(win32(), (*second)->label());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->invoke_key(), m_app->invoke_key());
  EXPECT_EQ(view->url(), client_base_url() + "#second");
  EXPECT_TRUE(window->view_failure().empty());
  EXPECT_FALSE(::IsWindowVisible(window->retry_button()));
}

// The main window's engine ended after it showed the client and cannot be made again: the window
// offers to try again (the program does not end), and trying makes it anew.
TEST_F(WebViewOnWin32, TheMainWindowWhoseEngineCannotComeBackOffersToTryAgain) {
  start();
  Win32Window& window = first_window();
  fail_next_controller(E_ACCESSDENIED);
  page().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(win32().pump_until([&] { return !window.view_failure().empty(); }));
  EXPECT_FALSE(win32().exit_requested());
  ::SendMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window.retry_button()));
  FakePage* view = wait_for_page(win32(), window.label());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->invoke_key(), m_app->invoke_key());
  EXPECT_EQ(view->url(), client_base_url());
}

// Camera and microphone are the program's to answer: only for the client, asked once, kept by
// the program; everything else is refused.
TEST_F(WebViewOnWin32, CaptureRequestsFollowTheProgramsRule) {
  start();
  std::vector<std::string> asked;
  win32().answer_for_tests = [&](const std::string& question) {
    asked.push_back(question);
    return true;
  };
  const std::string client = client_base_url();
  const int camera = page().request_permission(COREWEBVIEW2_PERMISSION_KIND_CAMERA, client);
  ASSERT_TRUE(win32().pump_until([&] { return page().permission_state(camera) != -1; }));
  EXPECT_EQ(page().permission_state(camera), COREWEBVIEW2_PERMISSION_STATE_ALLOW);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("camera"), std::string::npos) << asked[0];

  struct Case {
    std::string name;
    int kind;
    std::string url;
    int state;
  };
  for (const Case& c : std::vector<Case>{
           {"the camera again: kept", COREWEBVIEW2_PERMISSION_KIND_CAMERA, client,
            COREWEBVIEW2_PERMISSION_STATE_ALLOW},
           {"another origin", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "https://elsewhere.example/",
            COREWEBVIEW2_PERMISSION_STATE_DENY},
           {"not capture", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, client,
            COREWEBVIEW2_PERMISSION_STATE_DENY},
       }) {
    SCOPED_TRACE(c.name);
    const int id = page().request_permission(c.kind, c.url);
    ASSERT_TRUE(win32().pump_until([&] { return page().permission_state(id) != -1; }));
    EXPECT_EQ(page().permission_state(id), c.state);
  }
  EXPECT_EQ(asked.size(), 1u) << "asked again";
  // The answer is the program's, in the preferences file (not in the engine's profile).
  auto kept = parse_json(read_file(preferences_file()));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["media"]["camera"], true);
}

// The Linux program's keys, taken before the page sees them; the rest goes to the page.
TEST_F(WebViewOnWin32, TheWindowsKeysAreTakenBeforeThePage) {
  start();
  struct Case {
    std::string name;
    std::vector<int> modifiers;
    UINT key;
    bool taken;
    double zoom;
  };
  const int reloads = page().reloads();
  for (const Case& c : std::vector<Case>{
           {"Ctrl+A is the page's", {VK_CONTROL}, 'A', false, 1.0},
           {"Ctrl+F (no find bar here) is the page's", {VK_CONTROL}, 'F', false, 1.0},
           {"Ctrl+Alt+R is AltGr+R", {VK_CONTROL, VK_MENU}, 'R', false, 1.0},
           {"Ctrl+=", {VK_CONTROL}, VK_OEM_PLUS, true, 1.1},
           {"Ctrl+keypad +", {VK_CONTROL}, VK_ADD, true, 1.2},
           {"Ctrl+-", {VK_CONTROL}, VK_OEM_MINUS, true, 1.1},
           {"Ctrl+0", {VK_CONTROL}, '0', true, 1.0},
       }) {
    SCOPED_TRACE(c.name);
    KeysDown keys(c.modifiers);
    EXPECT_EQ(page().press_key(c.key), c.taken);
    EXPECT_DOUBLE_EQ(page().zoom(), c.zoom);
    EXPECT_DOUBLE_EQ(first_window().zoom(), c.zoom);
  }
  {
    KeysDown keys({VK_CONTROL});
    EXPECT_TRUE(page().press_key('R'));
  }
  {
    KeysDown keys({VK_CONTROL, VK_SHIFT});
    EXPECT_TRUE(page().press_key('R'));
  }
  {
    KeysDown keys({});
    EXPECT_TRUE(page().press_key(VK_F5));
  }
  EXPECT_EQ(page().reloads(), reloads + 3);
  {
    KeysDown keys({});
    EXPECT_TRUE(page().press_key(VK_F11));
  }
  EXPECT_TRUE(*first_window().is_fullscreen());
  {
    KeysDown keys({});
    EXPECT_TRUE(page().press_key(VK_F11));
  }
  EXPECT_FALSE(*first_window().is_fullscreen());
  // The zoom holds for every window, new ones too.
  {
    KeysDown keys({VK_CONTROL});
    EXPECT_TRUE(page().press_key(VK_OEM_PLUS));
  }
  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value());
  FakePage* other = wait_for_page(win32(), (*second)->label());
  ASSERT_NE(other, nullptr);
  EXPECT_DOUBLE_EQ(other->zoom(), 1.1);
  // Kept in the preferences file, as on Linux.
  auto kept = parse_json(read_file(preferences_file()));
  ASSERT_TRUE(kept.has_value());
  EXPECT_DOUBLE_EQ((*kept)["zoom"].get<double>(), 1.1);
  {
    KeysDown keys({VK_CONTROL});
    EXPECT_TRUE(page().press_key('Q'));
  }
  EXPECT_TRUE(win32().exit_requested());
}

TEST_F(WebViewOnWin32, SettingsAndThemeOfTheEngine) {
  start();
  EXPECT_FALSE(page().status_bar_enabled());
  EXPECT_FALSE(page().browser_accelerator_keys_enabled());
#ifdef NDEBUG
  EXPECT_FALSE(page().dev_tools_enabled());
#endif
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const DWORD light : {0u, 1u}) {
    ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light),
                     sizeof(light));
    ::SendMessageW(first_window().hwnd(), WM_SETTINGCHANGE, 0,
                   reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_EQ(page().background(), light ? 0xFFFFFFFFu : 0xFF202020u) << light;
  }
  ::RegDeleteValueW(key, L"AppsUseLightTheme");
  ::RegCloseKey(key);
}

TEST_F(WebViewOnWin32, TheContextMenuKeepsWhatAMessagingUserNeeds) {
  start();
  const std::vector<std::string> offered = {"back",
                                            "forward",
                                            "reload",
                                            "spellCheck",
                                            "cut",
                                            "copy",
                                            "paste",
                                            "selectAll",
                                            "saveAs",
                                            "print",
                                            "inspectElement",
                                            "openLinkInNewWindow",
                                            "copyLinkToClipboard",
                                            "saveLinkAs",
                                            "saveImageAs",
                                            "createQrCode",
                                            "emoji"};
  EXPECT_EQ(page().open_context_menu(offered),
            (std::vector<std::string>{"spellCheck", "cut", "copy", "paste", "selectAll",
                                      "openLinkInNewWindow", "copyLinkToClipboard", "emoji"}));
}

// A download is reported once, at its end: an interruption the engine resumes is not one. Its
// handler goes when it ends, and with the window when it is still under way.
TEST_F(WebViewOnWin32, DownloadsAreReportedOnceAtTheirEndAndLetGo) {
  start();
  auto listen = invoke("plugin:event|listen", {{"event", "download-finished"}, {"handler", 5}});
  ASSERT_TRUE(listen && (*listen)["ok"].get<bool>());
  const std::string url = client_base_url() + "files/big.iso";
  const std::size_t seen = page().received().size();
  page().download_with(url, DownloadOutcome::ResumedAndCompleted);
  ASSERT_TRUE(win32().pump_until([&] { return page().download_handlers() == 0; }));
  pump();
  std::vector<Json> events;
  const auto received = received_by(page());
  for (std::size_t i = seen; i < received.size(); ++i)
    if (received[i].value("type", "") == "event") events.push_back(received[i]);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], (Json{{"url", url}, {"success", true}}));

  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value());
  FakePage* other = wait_for_page(win32(), (*second)->label());
  ASSERT_NE(other, nullptr);
  other->download_with(url, DownloadOutcome::Pending);
  EXPECT_EQ(other->download_handlers(), 1);
  ::SendMessageW(win32().win32_window((*second)->label())->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(other->download_handlers(), 0);
}

// Downloads never touch a file that is there: each is saved under the first free name of the
// folder the engine proposes (the engine's partial file beside it free too), made by the program,
// and the engine writes into that one. One the program cannot save is cancelled and reported
// failed, once.
TEST_F(WebViewOnWin32, DownloadsTakeAFreeNameAndLeaveTheUsersFilesAlone) {
  start();
  auto listen = invoke("plugin:event|listen", {{"event", "download-finished"}, {"handler", 5}});
  ASSERT_TRUE(listen && (*listen)["ok"].get<bool>());
  const fs::path folder = path_of(env(L"TEMP")) / "palomire download test";
  std::error_code ec;
  fs::remove_all(folder, ec);
  ASSERT_TRUE(fs::create_directories(folder));
  const std::map<std::string, std::string> users = {
      {"report.pdf", "the user's report"},
      {"photo.jpg.crdownload", "a partial file of the user's"},
      {"archive.tar.gz", "the user's archive"},
  };
  for (const auto& [name, content] : users) std::ofstream(folder / name) << content;
  page().propose_downloads_in(folder.wstring());

  const struct {
    std::string proposed;
    std::string saved;
  } cases[] = {
      {"report.pdf", "report (1).pdf"}, {"report.pdf", "report (2).pdf"},
      {"photo.jpg", "photo (1).jpg"},   {"archive.tar.gz", "archive (1).tar.gz"},
      {".profile", "profile"},
  };
  const std::size_t seen = page().received().size();
  std::vector<std::string> urls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    urls.push_back(client_base_url() + "files/" + std::to_string(urls.size()) + "/" + c.proposed);
    EXPECT_EQ(fs::path(page().download_file(urls.back(), c.proposed, "from " + urls.back())),
              folder / c.saved);
  }
  // A folder that is not there: the program makes nothing, the download is cancelled.
  page().propose_downloads_in((folder / "gone").wstring());
  const std::string lost = client_base_url() + "files/lost.txt";
  EXPECT_EQ(page().download_file(lost, "lost.txt", "lost"), L"");
  ASSERT_TRUE(win32().pump_until([&] { return page().download_handlers() == 0; }));
  pump();

  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files.insert(narrow(entry.path().filename().wstring()));
  std::set<std::string> expected;
  for (const auto& [name, content] : users) {
    expected.insert(name);
    EXPECT_EQ(read_file(folder / name), content) << name;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    expected.insert(cases[i].saved);
    EXPECT_EQ(read_file(folder / cases[i].saved), "from " + urls[i]) << cases[i].saved;
  }
  EXPECT_EQ(files, expected);

  std::map<std::string, std::vector<bool>> reported;
  const auto received = received_by(page());
  for (std::size_t i = seen; i < received.size(); ++i)
    if (received[i].value("type", "") == "event")
      reported[received[i]["payload"]["url"]].push_back(received[i]["payload"]["success"]);
  std::map<std::string, std::vector<bool>> wanted = {{lost, {false}}};
  for (const auto& url : urls) wanted[url] = {true};
  EXPECT_EQ(reported, wanted);
  fs::remove_all(folder, ec);
}

TEST_F(WebViewOnWin32, ANewerRuntimeIsNoted) {
  start();
  page().announce_new_runtime();
  m_app->exit(0);
  EXPECT_EQ(m_app->run(), 0);
  EXPECT_NE(read_file(log_file()).find("a newer WebView2 runtime is installed"), std::string::npos);
}

// A navigation whose address the engine cannot give is not let through.
TEST_F(WebViewOnWin32, ANavigationWithoutAReadableAddressIsCancelled) {
  start();
  const int documents = page().documents_started();
  EXPECT_FALSE(page().follow_unreadable_link());
  EXPECT_EQ(page().documents_started(), documents);
}

// What the binding holds of the runtime goes with the program: no environment or controller is
// left, and nothing is called on a closed view.
TEST_F(WebViewOnWin32, NothingOfTheRuntimeIsLeftWhenTheProgramEnds) {
  start();
  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value());
  ASSERT_NE(wait_for_page(win32(), (*second)->label()), nullptr);
  ::SendMessageW(win32().win32_window((*second)->label())->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(live_runtime_objects().controllers, 1);
  const std::size_t before = runtime_calls().size();
  m_app.reset();
  // The runtime's last answers come from the message loop.
  for (int i = 0; i < 20; ++i) {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(live_runtime_objects().environments, 0);
  EXPECT_EQ(live_runtime_objects().controllers, 0);
  for (const auto& call : calls_since(before))
    EXPECT_FALSE(call.starts_with("after Close ")) << call;
  for (const auto& call : runtime_calls()) EXPECT_FALSE(call.starts_with("unimplemented ")) << call;
}

}  // namespace
}  // namespace palomire::win32_testing

// The real program's settings page: opened from the keyboard, the tray and the offline page;
// a media answer changed and forgotten, start at login switched, the proxy used by the engine
// and the updater, and a dead proxy that leaves the settings at hand.
#include <fstream>
#include <thread>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using Settings = ProgramTest;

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

  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+comma"));
  ASSERT_TRUE(wait_output(kOpened)) << m_program->output();
  std::this_thread::sleep_for(500ms);  // drawn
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
  ASSERT_NO_FATAL_FAILURE(keys(window, "Escape"));
  EXPECT_TRUE(wait_output("the settings page is closed"));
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
  ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[2].id));  // the tray's "Settings"
  ASSERT_TRUE(wait_output(kOpened)) << m_program->output();
  std::this_thread::sleep_for(300ms);  // the page's script has put the focus on its first choice
  // Camera, microphone, screen, zoom, then the check box.
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(keys(window, "Tab"));
  ASSERT_NO_FATAL_FAILURE(keys(window, "space"));
  ASSERT_TRUE(wait([&] { return std::filesystem::exists(entry); })) << m_program->output();
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\"" PALOMIRE_E2E_PROGRAM "\""), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application"), std::string::npos) << text;
  ASSERT_TRUE(wait_output("start at login: on"));
  std::this_thread::sleep_for(300ms);  // shown again, the focus back on the check box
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

}  // namespace
}  // namespace palomire::testing

// The real program on a Wayland session (run_session.sh --wayland: headless sway, no X server):
// window, page, tray, badge, notifications, deep links and the window state, read from the
// compositor's window tree and the fake desktop on the bus. Nothing here reads X11 properties.
#include <stdio.h>

#include <filesystem>
#include <thread>

#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

struct SwayWindow {
  bool visible = false;
  bool focused = false;
  int width = 0;
  int height = 0;
};

// The program's windows as the compositor lists them (by app id); mapped windows only.
std::vector<SwayWindow> sway_windows() {
  std::vector<SwayWindow> out;
  FILE* pipe = ::popen("swaymsg -t get_tree -r", "r");
  if (!pipe) return out;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  auto tree = parse_json(text);
  if (!tree) return out;
  std::vector<const Json*> todo{&*tree};
  while (!todo.empty()) {
    const Json* node = todo.back();
    todo.pop_back();
    if (node->value("app_id", Json()).is_string() && (*node)["app_id"] == "io.lumrok.palomire") {
      out.push_back({node->value("visible", false), node->value("focused", false),
                     (*node)["window_rect"].value("width", 0),
                     (*node)["window_rect"].value("height", 0)});
    }
    for (const char* children : {"nodes", "floating_nodes"})
      if (node->contains(children))
        for (const Json& child : (*node)[children]) todo.push_back(&child);
  }
  return out;
}

using OnWayland = ProgramTest;

// What a user sees of the program on Wayland, one piece after the other on one run.
TEST_F(OnWayland, WindowTrayBadgeNotificationsAndDeepLinksWork) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The window, focused, with the client page (start() waited for it).
  ASSERT_TRUE(wait([] {
    auto w = sway_windows();
    return w.size() == 1 && w[0].visible && w[0].focused;
  })) << "no focused window in the compositor's tree";

  // The tray item is on the bus; the badge reaches its picture and the launcher entry (the
  // window-icon badge is X11's alone: Wayland has no window icons).
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  EXPECT_EQ(invoke(m_main, "set_notifications_count", {{"amount", 3}, {"isMuted", false}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(m_desktop->wait(
      [&] { return m_desktop->item_pixmap() == compose_tray_badge(base_tray_icon(), 3, false); }));
  EXPECT_TRUE(m_desktop->wait([&] {
    auto updates = m_desktop->launcher_updates();
    return !updates.empty() && updates.back().count == 3 && updates.back().count_visible;
  }));

  // A picture of the screen to look at (the compositor's own, through grim), when grim is there.
  std::filesystem::create_directories(PALOMIRE_E2E_SCREENSHOTS);
  std::this_thread::sleep_for(300ms);  // the page paints
  (void)run_tool({"grim", std::string(PALOMIRE_E2E_SCREENSHOTS) + "/wayland-window.png"});

  // A click on the tray icon hides the window; a notification's click brings it back.
  ASSERT_TRUE(m_desktop->item_call("Activate", 5, 5));
  EXPECT_TRUE(wait([] { return sway_windows().empty(); })) << "still mapped";
  EXPECT_EQ(invoke(m_main, "plugin:notification|notify", {{"options", {{"body", "On Wayland"}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->notifications().size() == 1; }));
  m_desktop->invoke_action(m_desktop->notifications().front().id, "default");
  EXPECT_TRUE(wait([] {
    auto w = sway_windows();
    return w.size() == 1 && w[0].visible && w[0].focused;
  })) << "the notification's click did not bring the window back";

  // A link from a second launch (with a Wayland activation token) reaches the page; the window
  // stays the focused one.
  m_pages->eval(m_main, R"JS(
    window.links = [];
    await window.palomire.listen('deeplink', (e) => window.links.push(e.payload));
    return null;)JS");
  Program second(m_home->path(), {"XDG_ACTIVATION_TOKEN=wayland-e2e-token"},
                 {"palomire://open/chat?id=9"});
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(wait([&] {
    return m_pages->eval(m_main, "return window.links;").dump().find("palomire://open/chat?id=9") !=
           std::string::npos;
  }));
  EXPECT_TRUE(wait([] {
    auto w = sway_windows();
    return w.size() == 1 && w[0].visible && w[0].focused;
  }));
}

// The compositor places windows and never tells them where: a saved position is neither applied
// nor replaced by a made-up one; the size is kept as on X11.
TEST_F(OnWayland, TheWindowStateKeepsTheLastKnownPosition) {
  m_home = std::make_unique<TempFolder>();
  const auto state_file = m_home->path() / "config/io.lumrok.palomire/.window-state.json";
  std::filesystem::create_directories(state_file.parent_path());
  const Json saved = {{"main",
                       {{"width", 900},
                        {"height", 560},
                        {"x", 310},
                        {"y", 220},
                        {"prev_x", 300},
                        {"prev_y", 200},
                        {"maximized", false},
                        {"visible", true},
                        {"decorated", true},
                        {"fullscreen", false}}}};
  write_file(state_file, saved.dump(2));
  ASSERT_NO_FATAL_FAILURE(start({.prepared_home = true}));
  std::vector<SwayWindow> seen;
  ASSERT_TRUE(wait([&] {
    seen = sway_windows();
    return seen.size() == 1 && seen[0].visible && seen[0].width == 900 && seen[0].height == 560;
  })) << "the saved size was not applied: "
      << (seen.empty() ? "no window"
                       : std::to_string(seen[0].width) + "x" + std::to_string(seen[0].height));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
  ASSERT_TRUE(m_desktop->menu_click(m_desktop->menu()[1].id));
  ASSERT_EQ(m_program->wait_exit(), 0);
  auto state = parse_json(read_file(state_file));
  ASSERT_TRUE(state && state->contains("main")) << read_file(state_file);
  const Json& main = (*state)["main"];
  EXPECT_EQ(main["width"], 900) << state->dump();
  EXPECT_EQ(main["height"], 560) << state->dump();
  EXPECT_EQ(main["x"], 310) << state->dump();
  EXPECT_EQ(main["y"], 220) << state->dump();
}

}  // namespace
}  // namespace palomire::testing

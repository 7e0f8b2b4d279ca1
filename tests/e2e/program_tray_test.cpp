// The real program's tray, badges and notifications as the fake desktop sees them, and the
// close handling with and without a tray.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "program_harness.hpp"

extern char** environ;

namespace palomire::testing {
namespace {

using Tray = ProgramTest;

bool same_region(const Image& a, const Image& b, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t x1, std::uint32_t y1) {
  if (a.width != b.width || a.height != b.height) return false;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c)
        if (a.rgba[(y * a.width + x) * 4 + c] != b.rgba[(y * b.width + x) * 4 + c]) return false;
  return true;
}

// The unread count reaches the tray picture (to the exact pixel the renderer and compositor
// make), the window's icon and the dock's count; 0 brings the plain pictures back.
TEST_F(Tray, TheBadgeFollowsTheUnreadCount) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  EXPECT_EQ(m_desktop->item_pixmap(), base_tray_icon());
  EXPECT_EQ(m_desktop->item_tooltip_title(), "Palomire");
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->icon(window).has_value(); }));
  const Image plain_icon = *m_x->icon(window);

  for (const std::int32_t count : {5, 123, -1, 0}) {
    SCOPED_TRACE(count);
    const int icons_before = m_desktop->item_signals("NewIcon");
    EXPECT_EQ(invoke(m_main, "set_notifications_count", {{"amount", count}, {"isMuted", false}}),
              Json({{"ok", true}, {"value", nullptr}}));
    const Image expected =
        count == 0 ? base_tray_icon() : compose_tray_badge(base_tray_icon(), count, false);
    std::optional<Image> pixmap;
    EXPECT_TRUE(m_desktop->wait([&] {
      pixmap = m_desktop->item_pixmap();
      return m_desktop->item_signals("NewIcon") > icons_before && pixmap == expected;
    }));
    if (pixmap) save_picture(*pixmap, "tray-" + std::to_string(count));

    std::optional<Image> icon;
    EXPECT_TRUE(wait([&] {
      icon = m_x->icon(window);
      if (!icon) return false;
      if (count == 0) return *icon == plain_icon;
      // The badge covers the bottom-right corner and leaves the rest of the icon alone.
      const std::uint32_t w = icon->width;
      const std::uint32_t h = icon->height;
      return same_region(*icon, plain_icon, 0, 0, w / 3, h / 3) &&
             !same_region(*icon, plain_icon, w / 2, h / 2, w, h);
    }));
    if (icon) save_picture(*icon, "window-icon-" + std::to_string(count));

    EXPECT_TRUE(m_desktop->wait([&] {
      auto updates = m_desktop->launcher_updates();
      return !updates.empty() && updates.back().count_visible == (count > 0) &&
             updates.back().count == std::max(count, 0) &&
             updates.back().app_uri == "application://io.lumrok.palomire.desktop";
    }));
    // Give the page a moment to paint, then keep a picture of the window to look at.
    std::this_thread::sleep_for(300ms);
    // The frame's title bar shows the window icon.
    save_screenshot(m_x->frame_of(window), "window-count-" + std::to_string(count));
  }
}

// HiDPI: the tray item offers its picture at every size panels draw (16 to 64 pixels) and twice
// those, each with the badge drawn for its size, as a tray host reads them over the bus; on a
// screen of scale 2 the window's icon carries the badge at twice its size too.
TEST_F(Tray, ThePictureComesAtEverySizeAndTheWindowIconAtTheScreensScale) {
  Setup setup;
  setup.environment = {"GDK_SCALE=2"};
  ASSERT_NO_FATAL_FAILURE(start(setup));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const auto widths = [](const std::vector<Image>& images) {
    std::vector<std::uint32_t> out;
    for (const Image& image : images) out.push_back(image.width);
    return out;
  };
  const std::vector<std::uint32_t> sizes = {16, 22, 24, 32, 44, 48, 64, 96, 128};
  EXPECT_EQ(widths(m_desktop->item_pixmaps()), sizes);
  for (std::uint32_t size : sizes) EXPECT_EQ(m_desktop->item_pixmap(size), base_tray_icon_at(size));

  EXPECT_EQ(invoke(m_main, "set_notifications_count", {{"amount", 7}, {"isMuted", false}}),
            Json({{"ok", true}, {"value", nullptr}}));
  const TrayPictures expected = tray_pictures(7, false);
  EXPECT_TRUE(m_desktop->wait([&] { return m_desktop->item_pixmap(32) == expected.main; }));
  std::vector<Image> pixmaps = m_desktop->item_pixmaps();
  ASSERT_EQ(widths(pixmaps), sizes);
  for (std::size_t i = 0, j = 0; i < pixmaps.size(); ++i) {
    if (pixmaps[i].width == 32) continue;
    EXPECT_EQ(pixmaps[i], expected.sizes[j]) << pixmaps[i].width;
    ++j;
  }
  save_picture(*m_desktop->item_pixmap(16), "tray-7-16px");
  save_picture(*m_desktop->item_pixmap(128), "tray-7-128px");

  // _NET_WM_ICON's largest picture: twice the 32-pixel icon, with the badge in its corner.
  const XWindowId window = main_window();
  std::optional<Image> icon;
  EXPECT_TRUE(wait([&] {
    icon = m_x->icon(window);
    if (!icon || icon->width != 64) return false;
    for (std::uint32_t y = 40; y < 64; ++y)
      for (std::uint32_t x = 40; x < 64; ++x) {
        const std::uint8_t* p = &icon->rgba[(std::size_t{y} * 64 + x) * 4];
        if (p[0] > 200 && p[1] < 100 && p[2] < 100 && p[3] > 200) return true;  // the badge's red
      }
    return false;
  })) << (icon ? icon->width : 0);
  if (icon) save_picture(*icon, "window-icon-7-scale2");
}

// A left click on the tray icon hides the visible window; the next one brings it back.
TEST_F(Tray, AClickOnTheIconHidesAndShowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  EXPECT_EQ(m_desktop->item_bool("ItemIsMenu"), false);

  ASSERT_TRUE(m_desktop->item_call("Activate", 5, 5));
  EXPECT_TRUE(wait([&] { return !m_x->facts(window)->viewable; })) << "still shown";
  EXPECT_TRUE(m_program->running());

  ASSERT_TRUE(m_desktop->item_call("Activate", 5, 5));
  EXPECT_TRUE(wait([&] { return m_x->facts(window)->viewable && m_x->focused(window); }))
      << "not shown and focused again";
  EXPECT_EQ(windows(), std::vector<XWindowId>{window});
}

// The menu: the default labels, translated ones once the client sends them, and the quit item.
TEST_F(Tray, TheMenuIsTranslatedAndItsQuitItemEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->menu().size() == 3; }));
  auto menu = m_desktop->menu();
  EXPECT_EQ(menu[0].label, "Open Duderaze");
  EXPECT_EQ(menu[1].label, "Quit Duderaze");
  EXPECT_EQ(menu[2].label, "Settings");

  EXPECT_EQ(invoke(m_main, "set_menu_translations",
                   {{"translations",
                     {{"open", "Ouvrir Duderaze"},
                      {"quit", "Quitter Duderaze"},
                      {"settings", "Param\u00e8tres"}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(m_desktop->wait([&] {
    menu = m_desktop->menu();
    return menu.size() == 3 && menu[0].label == "Ouvrir Duderaze" &&
           menu[1].label == "Quitter Duderaze" && menu[2].label == "Param\u00e8tres";
  }));
  ASSERT_TRUE(m_desktop->menu_click(menu[1].id));
  EXPECT_EQ(m_program->wait_exit(), 0);
}

// A notification reaches the desktop's server; a click on it brings the window forward.
TEST_F(Tray, ANotificationsClickFocusesItsWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const XWindowId window = main_window();
  EXPECT_EQ(
      invoke(m_main, "plugin:notification|notify", {{"options", {{"body", "You have mail"}}}}),
      Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->notifications().size() == 1; }));
  const SeenNotification n = m_desktop->notifications().front();
  EXPECT_EQ(n.summary, "Palomire");  // no title given: the product's name
  EXPECT_EQ(n.body, "You have mail");
  EXPECT_EQ(n.app_name, "Palomire");
  EXPECT_EQ(n.desktop_entry, "io.lumrok.palomire");
  EXPECT_TRUE(n.image.has_value());
  ASSERT_FALSE(n.actions.empty());
  EXPECT_EQ(n.actions[0], "default");

  // Away from the window (hidden with the tray), then the user clicks the bubble.
  ASSERT_TRUE(m_desktop->item_call("Activate", 1, 1));
  ASSERT_TRUE(wait([&] { return !m_x->facts(window)->viewable; }));
  m_desktop->invoke_action(n.id, "default");
  EXPECT_TRUE(wait([&] { return m_x->facts(window)->viewable && m_x->focused(window); }))
      << "the window did not come forward";
}

// Do not disturb: while the notification server says it is inhibited, the program sends it no
// notification (and says so in its log), the unread badge still counts; once it is not, they come
// again. GNOME's banners switched off hold them back the same way.
TEST_F(Tray, DoNotDisturbHoldsNotificationsBackAndTheBadgeStillCounts) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  m_desktop->set_inhibited(true);
  EXPECT_EQ(invoke(m_main, "plugin:notification|notify", {{"options", {{"body", "Quiet"}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_output("notification held back: the notification server is in do not disturb"))
      << m_program->output();
  EXPECT_EQ(invoke(m_main, "set_notifications_count", {{"amount", 4}, {"isMuted", false}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(m_desktop->wait([&] {
    auto updates = m_desktop->launcher_updates();
    return !updates.empty() && updates.back().count == 4 && updates.back().count_visible;
  }));
  EXPECT_TRUE(m_desktop->wait(
      [&] { return m_desktop->item_pixmap() == compose_tray_badge(base_tray_icon(), 4, false); }));
  EXPECT_TRUE(m_desktop->notifications().empty());

  m_desktop->set_inhibited(false);
  EXPECT_EQ(invoke(m_main, "plugin:notification|notify", {{"options", {{"body", "Loud"}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->notifications().size() == 1; }));
  EXPECT_EQ(m_desktop->notifications().front().body, "Loud");
}

TEST_F(Tray, GnomesBannersOffHoldNotificationsBack) {
  // GNOME's setting in a keyfile of the test's home, with the schema made here (a machine without
  // GNOME has none).
  const auto schemas = std::make_unique<TempFolder>();
  {
    std::ofstream schema(schemas->path() / "org.gnome.desktop.notifications.gschema.xml");
    schema << R"(<schemalist>
  <schema id="org.gnome.desktop.notifications" path="/org/gnome/desktop/notifications/">
    <key name="show-banners" type="b"><default>true</default></key>
  </schema>
</schemalist>
)";
  }
  ASSERT_TRUE(run_tool({"glib-compile-schemas", schemas->path().string()}));
  Setup setup;
  setup.environment = {"GSETTINGS_SCHEMA_DIR=" + schemas->path().string(),
                       "GSETTINGS_BACKEND=keyfile"};
  setup.prepare_home = [](const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "config/glib-2.0/settings");
    std::ofstream keyfile(home / "config/glib-2.0/settings/keyfile");
    keyfile << "[org/gnome/desktop/notifications]\nshow-banners=false\n";
  };
  ASSERT_NO_FATAL_FAILURE(start(setup));
  EXPECT_EQ(invoke(m_main, "plugin:notification|notify", {{"options", {{"body", "Quiet"}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_output("notification held back: the desktop's banners are off"))
      << m_program->output();
  EXPECT_TRUE(m_desktop->notifications().empty());
}

// A deep link handed over by a second launch asks for the user's attention (urgency hint, the
// dock's urgent flag, the tray's NeedsAttention) and brings the window forward, which ends it.
TEST_F(Tray, ADeepLinkAsksForAttentionUntilTheWindowHasTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    window.links = [];
    await window.palomire.listen('deeplink', (e) => window.links.push(e.payload));
    return null;)JS");
  // Away from the window, as a user working elsewhere is.
  m_x->focus_elsewhere();
  ASSERT_TRUE(wait([&] { return !m_x->focused(window); }));
  const int status_before = m_desktop->item_signals("NewStatus");

  Program second(m_home->path(), {}, {"palomire://open/chat?id=7"});
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(wait([&] {
    return m_pages->eval(m_main, "return window.links;").dump().find("palomire://open/chat?id=7") !=
           std::string::npos;
  })) << m_pages->eval(m_main, "return window.links;").dump();
  EXPECT_TRUE(wait([&] { return m_x->focused(window); })) << "the window did not come forward";
  // Attention was asked for, and withdrawn once the window had the focus.
  EXPECT_TRUE(
      m_desktop->wait([&] { return m_desktop->item_signals("NewStatus") >= status_before + 2; }));
  EXPECT_EQ(m_desktop->item_string("Status"), "Active");
  const auto updates = m_desktop->launcher_updates();
  EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [](auto& u) { return u.urgent; }));
  EXPECT_FALSE(updates.back().urgent);
  EXPECT_FALSE(m_x->facts(window)->urgent);
}

// A second launch brings the window back: behind another program's window it is raised and
// focused (with the launch's startup id, which lets the window manager allow it); hidden in the
// tray it is shown again; minimised it is restored. The user asked for the program and sees it.
TEST_F(Tray, ASecondLaunchBringsTheWindowBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->item().has_value(); }));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  const auto launch = [&](const std::vector<std::string>& environment) {
    Program second(m_home->path(), environment);
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
  };
  const auto back = [&] {
    auto facts = m_x->facts(window);
    return facts && facts->viewable && facts->wm_state == 1 && m_x->focused(window);
  };

  const XWindowId cover = m_x->cover_screen();
  ASSERT_TRUE(wait([&] { return !m_x->focused(window) && m_x->stacked_above(cover, window); }));
  const std::string id = "e2e-launcher/palomire/7-0-host_TIME" + std::to_string(m_x->server_time());
  launch({"DESKTOP_STARTUP_ID=" + id});
  EXPECT_TRUE(wait([&] { return m_x->focused(window) && m_x->stacked_above(window, cover); }))
      << "not raised and focused";
  EXPECT_EQ(m_x->startup_id(window), id);

  ASSERT_TRUE(m_desktop->item_call("Activate", 5, 5));
  ASSERT_TRUE(wait([&] { return !m_x->facts(window)->viewable; }));
  launch({});
  EXPECT_TRUE(wait(back)) << "a hidden window was not brought back";
  EXPECT_EQ(windows(), std::vector<XWindowId>{window});

  m_x->minimize(window);
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->wm_state == 3; })) << "not minimised";
  launch({});
  EXPECT_TRUE(wait(back)) << "a minimised window was not restored";
  EXPECT_EQ(windows(), std::vector<XWindowId>{window});
}

// Where no tray shows the icon, closing minimises, and a second launch is the way back.
TEST_F(Tray, WithoutATrayASecondLaunchRestoresTheClosedWindow) {
  ASSERT_NO_FATAL_FAILURE(start({.desktop = {.watcher = false}}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_x->request_close(window);
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->wm_state == 3; })) << "not minimised";
  Program second(m_home->path());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(wait([&] {
    auto facts = m_x->facts(window);
    return facts && facts->viewable && facts->wm_state == 1;
  })) << "not restored";
  EXPECT_EQ(windows(), std::vector<XWindowId>{window});
}

// A first launch started by a launcher with a startup id completes it with its window: the id is
// the window's, so the desktop ends its launch feedback and may give it the focus.
TEST_F(Tray, AFirstLaunchCompletesItsStartupId) {
  const std::string id = "e2e-launcher/palomire/1-0-host_TIME0";
  ASSERT_NO_FATAL_FAILURE(start({.environment = {"DESKTOP_STARTUP_ID=" + id}}));
  const XWindowId window = main_window();
  EXPECT_TRUE(wait([&] { return m_x->startup_id(window) == id; })) << m_x->startup_id(window);
}

// A second launch only hands its command line over: it needs neither a display nor a session
// bus (a link opened from a terminal without either still reaches the running program), and it
// never loads the toolkit or the web engine.
TEST_F(Tray, ASecondLaunchWithoutDisplayOrBusHandsItsLinkOver) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_pages->eval(m_main, R"JS(
    window.links = [];
    await window.palomire.listen('deeplink', (e) => window.links.push(e.payload));
    return null;)JS");
  Program second(m_home->path(),
                 {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "LD_DEBUG=files"},
                 {"palomire://open/chat?id=8"});
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  // The loader's record of every library it loaded.
  const std::string loaded = second.output();
  EXPECT_NE(loaded.find("file=libstdc++"), std::string::npos) << loaded;
  for (const char* library : {"libgtk-3", "libwebkit2gtk", "libpalomire-e2e-desktop"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  EXPECT_TRUE(wait([&] {
    return m_pages->eval(m_main, "return window.links;").dump().find("palomire://open/chat?id=8") !=
           std::string::npos;
  })) << m_pages->eval(m_main, "return window.links;").dump();
  EXPECT_TRUE(m_program->running());
}

// Where no tray shows the icon, closing the only window minimises it: a hidden window could
// not be brought back.
TEST_F(Tray, WithoutATrayTheLastWindowMinimisesOnClose) {
  ASSERT_NO_FATAL_FAILURE(start({.desktop = {.watcher = false}}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_x->request_close(window);
  EXPECT_TRUE(wait([&] { return m_x->facts(window)->wm_state == 3; })) << "not minimised";
  EXPECT_TRUE(m_program->running());
}

// With no tray watcher but a legacy (XEmbed) tray, the icon goes there, and closing hides.
TEST_F(Tray, ALegacyTrayTakesTheIconWhenThereIsNoWatcher) {
  pid_t trayer = -1;
  std::string exe = "trayer";
  std::vector<std::string> args = {exe,     "--edge",  "top", "--align",  "right", "--widthtype",
                                   "pixel", "--width", "120", "--height", "24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawnp(&trayer, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  struct EndTrayer {
    pid_t pid;
    ~EndTrayer() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } end_trayer{trayer};
  std::this_thread::sleep_for(500ms);  // the tray claims its selection

  ASSERT_NO_FATAL_FAILURE(start({.desktop = {.watcher = false}}));
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  // The icon window is the program's too, embedded in the tray.
  EXPECT_TRUE(wait([&] { return m_x->windows_of(m_program->pid()).size() >= 2; }));
  m_x->request_close(window);
  EXPECT_TRUE(wait([&] { return !m_x->facts(window)->viewable; })) << "not hidden";
  EXPECT_NE(m_x->facts(window)->wm_state, 3) << "minimised although a tray shows the icon";
}

// No display, no session bus: a clear message and a plain exit, not a crash.
TEST(ProgramWithoutADesktop, EndsWithAClearMessage) {
  const struct {
    std::vector<std::string> environment;
    std::string message;
  } cases[] = {
      {{"DISPLAY=", "WAYLAND_DISPLAY="}, "cannot open a display"},
      {{"DBUS_SESSION_BUS_ADDRESS="}, "no D-Bus session bus"},
  };
  for (const auto& c : cases) {
    TempFolder home;
    std::filesystem::create_directories(home.path() / "run");
    Program program(home.path(), c.environment);
    auto status = program.wait_exit();
    ASSERT_TRUE(status) << c.message;
    EXPECT_EQ(*status, 1) << program.output();
    EXPECT_NE(program.output().find(c.message), std::string::npos) << program.output();
  }
}

}  // namespace
}  // namespace palomire::testing

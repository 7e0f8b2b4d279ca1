// The program's own pages as a user of another desktop sees them: in the desktop's dark colours,
// and in the user's language.
#include <filesystem>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using OwnPages = ProgramTest;

// The colour at a point of the window.
std::optional<std::array<std::uint8_t, 3>> colour_at(X11Probe& x, XWindowId window, int px,
                                                     int py) {
  auto shot = x.capture(window);
  if (!shot || shot->width <= static_cast<std::uint32_t>(px) ||
      shot->height <= static_cast<std::uint32_t>(py))
    return std::nullopt;
  const std::size_t at = (static_cast<std::size_t>(py) * shot->width + px) * 4;
  return std::array<std::uint8_t, 3>{shot->rgba[at], shot->rgba[at + 1], shot->rgba[at + 2]};
}

// Under a dark theme (GTK_THEME, as a desktop's dark mode sets it), the page the window shows
// while the server is down is dark: its background and its card.
TEST_F(OwnPages, TheOfflinePageIsDarkUnderADarkTheme) {
  Setup setup;
  setup.client_server_down = true;
  setup.environment = {"GTK_THEME=Adwaita:dark"};
  ASSERT_NO_FATAL_FAILURE(start(setup));
  ASSERT_TRUE(wait_output("next try in 1 s")) << m_program->output();
  const XWindowId window = main_window();
  const std::array<std::uint8_t, 3> page{21, 24, 31}, card{35, 40, 51};
  EXPECT_TRUE(wait([&] { return colour_at(*m_x, window, 10, 10) == page; }));
  EXPECT_TRUE(wait([&] { return colour_at(*m_x, window, 544, 350) == card; }));
  ASSERT_NO_FATAL_FAILURE(save_screenshot(window, "offline-page-dark"));
}

// With a desktop portal (as on a GNOME or KDE desktop of today) its colour scheme decides: dark
// without any dark theme, and light again when the user switches while the page is up.
TEST_F(OwnPages, TheDesktopPortalsColourSchemeDecidesAndIsFollowedLive) {
  Setup setup;
  setup.client_server_down = true;
  setup.desktop.color_scheme = 1u;
  ASSERT_NO_FATAL_FAILURE(start(setup));
  ASSERT_TRUE(wait_output("next try in 1 s")) << m_program->output();
  const XWindowId window = main_window();
  const std::array<std::uint8_t, 3> dark{21, 24, 31}, light{0xee, 0xf1, 0xf6};
  EXPECT_TRUE(wait([&] { return colour_at(*m_x, window, 10, 10) == dark; }));
  m_desktop->set_color_scheme(2u);
  EXPECT_TRUE(wait([&] { return colour_at(*m_x, window, 10, 10) == light; }));
  m_desktop->set_color_scheme(1u);
  EXPECT_TRUE(wait([&] { return colour_at(*m_x, window, 10, 10) == dark; }));
}

// A German locale, made for the test from the system's locale sources into the test's home (the
// machine need not have it): the program's own texts come in German, --help too; the texts a
// peer reads stay as they are (the log's).
class GermanLocale : public ProgramTest {
 protected:
  void SetUp() override {
    m_locales = std::make_unique<TempFolder>();
    ASSERT_TRUE(run_tool(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", (m_locales->path() / "de_DE.UTF-8").string()}))
        << "localedef could not make de_DE.UTF-8 (the locales package has its sources)";
  }
  std::vector<std::string> german() const {
    return {"LOCPATH=" + m_locales->path().string(), "LANG=de_DE.UTF-8",
            "LC_ALL=", "LANGUAGE=", "LC_MESSAGES="};
  }
  std::unique_ptr<TempFolder> m_locales;
};

TEST_F(GermanLocale, TheOfflinePageAndTheHelpAreInGerman) {
  Setup setup;
  setup.client_server_down = true;
  setup.environment = german();
  ASSERT_NO_FATAL_FAILURE(start(setup));
  EXPECT_TRUE(wait_output("own page shown: Keine Verbindung")) << m_program->output();
  EXPECT_TRUE(wait_output("next try in")) << "the log stays English: " << m_program->output();
  const XWindowId window = main_window();
  const std::array<std::uint8_t, 3> page{0xee, 0xf1, 0xf6}, card{0xff, 0xff, 0xff};
  EXPECT_TRUE(wait([&] {
    return colour_at(*m_x, window, 10, 10) == page && colour_at(*m_x, window, 544, 350) == card;
  }));
  ASSERT_NO_FATAL_FAILURE(save_screenshot(window, "offline-page-de"));

  Program help(m_home->path(), german(), {"--help"});
  ASSERT_EQ(help.wait_exit(), 0);
  EXPECT_TRUE(help.output().starts_with("Aufruf: palomire [LINK]\n")) << help.output();
  EXPECT_NE(help.output().find("--version  die Version anzeigen und beenden"), std::string::npos);
  // Without the locale: English.
  Program english(m_home->path(), {"LANG=C", "LC_ALL=", "LANGUAGE="}, {"--help"});
  ASSERT_EQ(english.wait_exit(), 0);
  EXPECT_TRUE(english.output().starts_with("Usage: palomire [LINK]\n")) << english.output();
}

}  // namespace
}  // namespace palomire::testing

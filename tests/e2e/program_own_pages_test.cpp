// The program's own pages as a user of another desktop sees them: in the desktop's dark colours,
// and in the user's language.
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

}  // namespace
}  // namespace palomire::testing

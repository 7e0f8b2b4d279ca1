// Remembered geometry from a file that holds anything: the real window comes back within the
// work area of the screen (here a screen with a panel along its top), whatever size and place
// the file names.
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

using RestoredGeometry = ProgramTest;

std::string state_file_text(long width, long height, long x, long y) {
  Json entry = {{"width", width},
                {"height", height},
                {"x", x},
                {"y", y},
                {"prev_x", 0},
                {"prev_y", 0},
                {"maximized", false},
                {"visible", true},
                {"decorated", true},
                {"fullscreen", false}};
  return Json({{"main", entry}}).dump(2);
}

TEST_F(RestoredGeometry, AWindowStateOfAnySizeAndPlaceComesBackWithinTheWorkArea) {
  const struct {
    const char* what;
    long width, height, x, y;
  } cases[] = {
      {"larger than the screen", 65536, 65536, 0, 0},
      {"larger than the screen, on no screen", 65536, 65536, 100000, 100000},
      {"over the bottom right corner", 800, 600, 1500, 1100},
      {"under the panel", 800, 600, 100, 0},
  };
  constexpr int kPanel = 60;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string state = state_file_text(c.width, c.height, c.x, c.y);
    const fs::path state_path = "config/io.lumrok.palomire/.window-state.json";
    if (i == 0) {
      Setup setup;
      setup.prepare_home = [&](const fs::path& home) {
        write_file(home / state_path, state);
        m_x->add_top_panel(kPanel);
        ASSERT_TRUE(wait([&] {
          auto area = m_x->work_area();
          return area && area->y == kPanel;
        })) << "the window manager did not take the panel out of its work area";
      };
      ASSERT_NO_FATAL_FAILURE(start(setup));
    } else {
      m_program.reset();  // it saves its state as it ends: the case's file goes in after that
      write_file(m_home->path() / state_path, state);
      ASSERT_NO_FATAL_FAILURE(restart_program());
    }
    const auto area = m_x->work_area();
    ASSERT_TRUE(area);
    const XWindowId window = main_window();
    const XWindowId frame = m_x->frame_of(window);
    std::string seen;
    EXPECT_TRUE(wait([&] {
      auto facts = m_x->facts(frame);
      auto at = m_x->position(frame);
      if (!facts || !facts->viewable || !at) return false;
      seen = std::to_string(facts->width) + "x" + std::to_string(facts->height) + " at " +
             std::to_string(at->first) + "," + std::to_string(at->second);
      return at->first >= area->x && at->second >= area->y &&
             at->first + facts->width <= area->x + area->width &&
             at->second + facts->height <= area->y + area->height;
    })) << "the window (frame included) is "
        << seen << ", the work area " << area->width << "x" << area->height << " at " << area->x
        << "," << area->y;
    // The page lives in a window of that size: its engine draws it, and keeps answering.
    std::this_thread::sleep_for(1s);
    const Json inner = m_pages->eval(m_main, "return [innerWidth, innerHeight];");
    EXPECT_LE(inner[0].get<long>(), area->width);
    EXPECT_LE(inner[1].get<long>(), area->height);
    EXPECT_TRUE(m_program->running());
  }
}

}  // namespace
}  // namespace palomire::testing

// The window-state record's file form, the on-screen test and the atomic file replacement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/window_state/atomic_file.hpp"
#include "services/window_state/window_state.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const char* const kTwoEntries = R"({
  "a": {
    "width": 1088,
    "height": 700,
    "x": -1920,
    "y": 24,
    "prev_x": 10,
    "prev_y": 20,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  },
  "main": {
    "width": 0,
    "height": 0,
    "x": 0,
    "y": 0,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

TEST(WindowStateFile, WrittenInTheExactIndentedForm) {
  EXPECT_EQ(serialize_window_states({}), "{}");
  WindowStateMap states;
  states["main"] = WindowState{};
  states["a"] = WindowState{.width = 1088,
                            .height = 700,
                            .x = -1920,
                            .y = 24,
                            .prev_x = 10,
                            .prev_y = 20,
                            .maximized = true,
                            .visible = false,
                            .decorated = true,
                            .fullscreen = false};
  EXPECT_EQ(serialize_window_states(states), kTwoEntries);
}

TEST(WindowStateFile, ParsesWhatItWritesAndIgnoresUnknownMembers) {
  auto parsed = parse_window_states(kTwoEntries);
  ASSERT_TRUE(parsed) << parsed.error_text();
  EXPECT_EQ(serialize_window_states(*parsed), kTwoEntries);

  auto extremes = parse_window_states(
      R"({"w": {"width": 4294967295, "height": 1, "x": -2147483648, "y": 2147483647,
          "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": false,
          "fullscreen": true, "later": [1, 2]}})");
  ASSERT_TRUE(extremes) << extremes.error_text();
  const WindowState& w = extremes->at("w");
  EXPECT_EQ(w.width, 4294967295u);
  EXPECT_EQ(w.x, -2147483648);
  EXPECT_EQ(w.y, 2147483647);
  EXPECT_FALSE(w.decorated);
  EXPECT_TRUE(w.fullscreen);
}

TEST(WindowStateFile, AnyFaultRejectsTheWholeFile) {
  const std::string good_entry =
      R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true)";
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"main": )",                                           // truncated
      std::string(kTwoEntries).substr(0, 200),                  // truncated mid-entry
      R"({"main": {)" + good_entry + "}}",                      // missing member
      R"({"main": {)" + good_entry + R"(, "fullscreen": 0}})",  // wrong type
      R"({"main": {)" + good_entry + R"(, "fullscreen": "false"}})",
      R"({"main": [1]})",
      R"({"main": 5})",
      R"({"ok": {)" + good_entry + R"(, "fullscreen": false}, "bad": {}})",
      R"({"w": {"width": -1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"w": {"width": 4294967296, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"w": {"width": 1.5, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"w": {"width": 1, "height": 2, "x": 2147483648, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"w": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": null,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"w": )" + std::string(100000, '[') + std::string(100000, ']') + "}",  // too deep
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_window_states(text)) << text;
  }
}

TEST(WindowStateFile, DefaultStateCountsAsNoEntry) {
  EXPECT_TRUE(WindowState{}.is_default());
  const WindowState visible_false{.visible = false};
  EXPECT_FALSE(visible_false.is_default());
  const WindowState moved{.x = 1};
  EXPECT_FALSE(moved.is_default());
}

TEST(WindowStateMonitors, SomeCornerMustLieOnAMonitor) {
  const std::vector<Monitor> two = {
      {.name = "left", .position = {-1920, 0}, .size = {1920, 1080}},
      {.name = "right", .position = {0, 0}, .size = {2560, 1440}, .scale_factor = 2.0},
  };
  struct Case {
    std::int32_t x, y;
    std::uint32_t width, height;
    bool on_screen;
  } cases[] = {
      {100, 100, 800, 600, true},
      {-1920, 0, 10, 10, true},      // top-left corner of the left monitor: inclusive
      {2560, 0, 100, 100, false},    // starts at the right edge: exclusive
      {2559, 1439, 100, 100, true},  // top-left corner on the last pixel
      {2600, 100, 800, 600, false},  // right of everything
      {-2000, 500, 80, 100, true},   // only the right-hand corners are on the left monitor
      {-2000, 500, 79, 100, false},  // right edge ends one pixel short of the monitor
      {100, -700, 800, 700, true},   // bottom corners at y = 0: top edge inclusive
      {100, -701, 800, 700, false},
      {-1920, 1080, 100, 100, false},    // below the left monitor (bottom edge exclusive)
      {100, 1200, 100, 100, true},       // the right monitor is taller
      {-3000, -100, 6000, 3000, false},  // covers both monitors but no corner lies on one
  };
  for (const auto& c : cases) {
    const WindowState state{.width = c.width, .height = c.height, .x = c.x, .y = c.y};
    EXPECT_EQ(lies_on_a_monitor(state, two), c.on_screen)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
  EXPECT_FALSE(lies_on_a_monitor(WindowState{.width = 10, .height = 10}, {}));
  // No overflow at the far ends of the coordinate range.
  const WindowState far{
      .width = 4294967295u, .height = 4294967295u, .x = 2147483647, .y = 2147483647};
  EXPECT_FALSE(lies_on_a_monitor(far, two));
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "palomire-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    m_path = m_folder / ".window-state.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  fs::path m_folder;
  fs::path m_path;
};

TEST_F(AtomicFileTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_file_atomically(m_path, "first"));
  EXPECT_EQ(read_file(m_path), "first");
  ASSERT_TRUE(write_file_atomically(m_path, "{}"));
  EXPECT_EQ(read_file(m_path), "{}");
  EXPECT_FALSE(fs::exists(atomic_write_temp_path(m_path)));
  EXPECT_EQ(atomic_write_temp_path(m_path).parent_path(), m_folder);
}

TEST_F(AtomicFileTest, AnInterruptedSaveLeavesThePreviousFileIntact) {
  const std::string previous = kTwoEntries;
  const std::string next(5000, 'n');
  for (AtomicWriteStep step : {AtomicWriteStep::Create, AtomicWriteStep::Write,
                               AtomicWriteStep::Flush, AtomicWriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    ASSERT_TRUE(write_file_atomically(m_path, previous));
    auto result = write_file_atomically(m_path, next, [&](AtomicWriteStep s) { return s == step; });
    EXPECT_FALSE(result);
    EXPECT_EQ(read_file(m_path), previous);
    EXPECT_FALSE(fs::exists(atomic_write_temp_path(m_path)));
  }
  // A leftover temporary file from a crash does not get in the way.
  std::ofstream(atomic_write_temp_path(m_path)) << "half a fi";
  ASSERT_TRUE(write_file_atomically(m_path, next));
  EXPECT_EQ(read_file(m_path), next);
}

TEST_F(AtomicFileTest, RealFailuresAreReported) {
  auto missing_folder = write_file_atomically(m_folder / "missing" / "f.json", "x");
  ASSERT_FALSE(missing_folder);
  EXPECT_NE(missing_folder.error_text().find("cannot create"), std::string::npos);
  // Renaming over a non-empty folder fails after the temporary file was written.
  fs::create_directories(m_path / "inside");
  auto over_folder = write_file_atomically(m_path, "x");
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error_text().find("cannot rename"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(m_path / "inside"));
  EXPECT_FALSE(fs::exists(atomic_write_temp_path(m_path)));
}

TEST_F(AtomicFileTest, ReadingAMissingOrInvalidFileFails) {
  EXPECT_FALSE(read_window_state_file(m_path));
  std::ofstream(m_path) << "";
  EXPECT_FALSE(read_window_state_file(m_path));
  std::ofstream(m_path) << kTwoEntries;
  auto read = read_window_state_file(m_path);
  ASSERT_TRUE(read) << read.error_text();
  EXPECT_EQ(read->size(), 2u);
  fs::remove(m_path);
  fs::create_directories(m_path);
  EXPECT_FALSE(read_window_state_file(m_path));
}

}  // namespace
}  // namespace palomire

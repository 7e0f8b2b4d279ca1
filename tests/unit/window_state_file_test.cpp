// The window-state record's file form, the on-screen test and the atomic file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/files.hpp"
#include "base/atomic_file.hpp"
#include "services/window_state/window_state.hpp"

namespace palomire {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

// Written by the serializer test, read back by the parser tests, and used as the earlier content
// in the interrupted-save test. The "main" entry spells out a default state: visible and decorated
// are true, the rest is zero or false. The text has no line break at its end, and the comparisons
// are exact, so a change in indentation or member order shows up here.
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
  // "main" goes in before "a", while the expected text lists "a" first, so the output order must
  // not depend on the order of insertion.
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
  // Writing the parsed map out again compares every member of both entries at once, and also
  // catches a lost or an added entry.
  EXPECT_EQ(serialize_window_states(*parsed), kTwoEntries);

  // The values sit at the very ends of their ranges: 4294967295 is the largest unsigned 32-bit
  // number, -2147483648 and 2147483647 are the signed limits. The extra member "later" holds an
  // array, so skipping an unknown member must cope with nested values too.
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
  // Nine of the ten members, with neither the outer braces nor "fullscreen". Each case below
  // closes the entry in its own way, so the ending is the only thing wrong with it.
  const std::string good_entry =
      R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
      R"( "maximized": false, "visible": true, "decorated": true)";
  // Cutting kTwoEntries at 200 characters ends it right after the "fullscreen" key of the first
  // entry, before its value. The number cases go one past a limit (4294967296 for width,
  // 2147483648 for x) or use a negative, a fraction or null, none of which may be wrapped, rounded
  // or taken as 0. In the case with "ok" and "bad", the valid entry must not be returned without
  // the other.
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
  // visible is true by default, so a false here is a real difference, although false is the
  // default of maximized and fullscreen.
  const WindowState visible_false{.visible = false};
  EXPECT_FALSE(visible_false.is_default());
  const WindowState moved{.x = 1};
  EXPECT_FALSE(moved.is_default());
}

TEST(WindowStateMonitors, SomeCornerMustLieOnAMonitor) {
  // The monitors meet at x = 0: the left one covers x from -1920 to -1 and y from 0 to 1079, the
  // right one x from 0 to 2559 and y from 0 to 1439. The scale factor of 2.0 must not change these
  // bounds, as the expectations count in the same pixels as position and size.
  const std::vector<Monitor> two = {
      {.name = "left", .position = {-1920, 0}, .size = {1920, 1080}},
      {.name = "right", .position = {0, 0}, .size = {2560, 1440}, .scale_factor = 2.0},
  };
  // A corner is taken at x or x + width and at y or y + height. For x = -2000, a width of 80 puts
  // the right corners at -1920, the first column of the left monitor, while 79 puts them at -1921,
  // outside it.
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
  // With an empty monitor list there is nothing a corner could lie on, so the answer is false even
  // for a window at 0,0.
  EXPECT_FALSE(lies_on_a_monitor(WindowState{.width = 10, .height = 10}, {}));
  // No overflow at the far ends of the coordinate range.
  const WindowState far{
      .width = 4294967295u, .height = 4294967295u, .x = 2147483647, .y = 2147483647};
  // The far corner would be at 2147483647 + 4294967295 = 6442450942, which does not fit in 32
  // bits.
  EXPECT_FALSE(lies_on_a_monitor(far, two));
}

TEST(WindowStateMonitors, RestoredWindowsAreKeptWithinTheWorkArea) {
  // A task bar under the left monitor, a panel above the right one.
  const std::vector<Monitor> two = {
      {.name = "left",
       .position = {-1920, 0},
       .size = {1920, 1080},
       .work_position = {-1920, 0},
       .work_size = {1920, 1040}},
      {.name = "right",
       .position = {0, 0},
       .size = {2560, 1440},
       .scale_factor = 2.0,
       .work_position = {0, 32},
       .work_size = {2560, 1408}},
  };
  // Only the size is given. The matching case expects the full 1920x1080 at 0,0 to stand in for
  // the work area.
  const std::vector<Monitor> whole = {{.name = "no work area", .size = {1920, 1080}}};
  // The monitors member is a reference. The {} in the "no monitor known" case binds it to a
  // temporary vector, which lives as long as the cases array because the array is initialised with
  // braces.
  struct Case {
    const char* what;
    const std::vector<Monitor>& monitors;
    WindowState state;
    // Empty when the saved place is on no monitor, so there is no position to restore. The size is
    // still limited: to the first monitor's work area in the cases with two monitors, and to a
    // width of 7680 when none is known. Otherwise the window is moved in just far enough: 800x600
    // at 2500,1400 ends at x = 2560 - 800 = 1760 and y = 32 + 1408 - 600 = 840.
    std::optional<PhysicalPosition> position;
    PhysicalSize size;
  } cases[] = {
      {"fits as it is",
       two,
       {.width = 800, .height = 600, .x = 100, .y = 100},
       {{100, 100}},
       {800, 600}},
      {"larger than the screen", two, {.width = 65536, .height = 65536}, {{0, 32}}, {2560, 1408}},
      {"under the panel", two, {.width = 800, .height = 600, .x = 100}, {{100, 32}}, {800, 600}},
      {"over the bottom right edge",
       two,
       {.width = 800, .height = 600, .x = 2500, .y = 1400},
       {{1760, 840}},
       {800, 600}},
      {"over the task bar",
       two,
       {.width = 800, .height = 600, .x = -1900, .y = 900},
       {{-1900, 440}},
       {800, 600}},
      {"on no monitor",
       two,
       {.width = 65536, .height = 65536, .x = 100000, .y = 100000},
       std::nullopt,
       {1920, 1040}},
      {"maximised: its earlier position is moved in",
       two,
       {.width = 1000, .height = 800, .prev_x = 5000, .prev_y = -300, .maximized = true},
       {{1560, 32}},
       {1000, 800}},
      {"a monitor without a work area",
       whole,
       {.width = 4000, .height = 3000, .x = 10, .y = 10},
       {{0, 0}},
       {1920, 1080}},
      {"no monitor known", {}, {.width = 65536, .height = 100}, std::nullopt, {7680, 100}},
      {"the far ends of the range",
       two,
       {.width = 4294967295u, .height = 4294967295u, .x = -2147483647 - 1, .y = 2147483647},
       std::nullopt,
       {1920, 1040}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RestoredGeometry geometry = fit_to_work_area(c.state, c.monitors);
    EXPECT_EQ(geometry.position, c.position);
    EXPECT_EQ(geometry.size, c.size);
  }
}

// Each test gets its own fixture object, and with it its own folder. The members are initialised
// in the order they are declared, so m_temp must stay before m_folder, and m_folder before m_path.
class AtomicFileTest : public ::testing::Test {
 protected:
  // The folder's entries other than the target and `planted`: temporary files left behind.
  std::vector<std::string> leftovers(const std::vector<fs::path>& planted = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      const fs::path& p = entry.path();
      // The iterator builds its paths from m_folder, just as m_path is built, so comparing them as
      // plain paths is enough. The planted paths must start with m_folder too.
      if (p != m_path && std::find(planted.begin(), planted.end(), p) == planted.end())
        names.push_back(p.filename().string());
    }
    return names;
  }
  testing::TempFolder m_temp;
  const fs::path m_folder = m_temp.path();
  const fs::path m_path = m_folder / ".window-state.json";
};

TEST_F(AtomicFileTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_file_atomically(m_path, "first"));
  EXPECT_EQ(read_file(m_path), "first");
  // The new content is shorter than the old, so writing over the old bytes without cutting the
  // file would leave "{}rst".
  ASSERT_TRUE(write_file_atomically(m_path, "{}"));
  EXPECT_EQ(read_file(m_path), "{}");
  EXPECT_TRUE(leftovers().empty());
  // Fresh names beside the file, never the same twice.
  auto a = atomic_write_temp_path(m_path);
  auto b = atomic_write_temp_path(m_path);
  ASSERT_TRUE(a && b);
  // The temporary file has to be in the target's own folder, since a rename cannot cross file
  // systems.
  EXPECT_EQ(a->parent_path(), m_folder);
  EXPECT_TRUE(a->filename().string().starts_with(".window-state.json."));
  EXPECT_TRUE(a->filename().string().ends_with(".tmp"));
  EXPECT_NE(*a, *b);
}

TEST_F(AtomicFileTest, TheFileIsTheOwnersAloneWhateverTheUmaskOrTheOldMode) {
  std::ofstream(m_path) << "old";
  ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
  // A umask of 0 removes no permission bits, so the mode asked for by the code is the one that
  // shows. The umask belongs to the whole process, which is why it is put back before the first
  // ASSERT can leave the test.
  const mode_t old_umask = ::umask(0);
  auto written = write_file_atomically(m_path, "{}");
  ::umask(old_umask);
  ASSERT_TRUE(written) << written.error_text();
  struct stat st {};
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
  // bits, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two instances of the program may save at the same moment: each save is whole, and the file
// is always one of them.
TEST_F(AtomicFileTest, ConcurrentWritersNeverTearTheFile) {
  constexpr int kWriters = 4;
  constexpr int kSaves = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failed_saves{0};
  std::atomic<int> torn_reads{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run. The other captures
    // are references to locals, which stay valid because every thread is joined before the test
    // ends.
    writers.emplace_back([&, w] {
      // Lengths differ, so that a mix of two saves shows in the length or the letters.
      const std::string content(20000 + 7000 * w, static_cast<char>('a' + w));
      for (int i = 0; i < kSaves; ++i)
        if (!write_file_atomically(m_path, content)) ++failed_saves;
    });
  }
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read_file(m_path);
      if (seen.empty()) continue;  // not written yet
      const int w = seen[0] - 'a';
      // The first letter tells which writer's save this should be, and the length and the
      // remaining letters must agree. A file starting with 'b' has to be 27000 bytes, all 'b'. The
      // range check on w comes first, so a foreign first byte counts as torn.
      const bool whole = w >= 0 && w < kWriters && seen.size() == std::size_t(20000 + 7000 * w) &&
                         seen.find_first_not_of(seen[0]) == std::string::npos;
      if (!whole) ++torn_reads;
    }
  });
  // The writers are joined before done is set, so the reader keeps looking during all 600 saves.
  // Joining the reader first would wait forever, as it stops only on done.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed_saves.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_TRUE(leftovers().empty());
}

// Links planted where a temporary file could be expected (the name older versions used, the
// target's name with a suffix) are never followed: the file they point at stays as it was.
TEST_F(AtomicFileTest, APlantedLinkIsNeverFollowed) {
  const fs::path victim = m_folder / "victim";
  std::ofstream(victim) << "the user's own";
  // The += operator appends to the file name without a separator, giving ".window-state.json.tmp"
  // in the same folder. It works on a copy because m_path is const.
  const std::vector<fs::path> planted = {fs::path(m_path) += ".tmp", fs::path(m_path) += "~",
                                         m_folder / ".window-state.json.swp"};
  for (const auto& link : planted) fs::create_symlink(victim, link);
  ASSERT_TRUE(write_file_atomically(m_path, "{}"));
  EXPECT_EQ(read_file(victim), "the user's own");
  EXPECT_EQ(read_file(m_path), "{}");
  EXPECT_FALSE(fs::is_symlink(m_path));
  for (const auto& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << link;
  auto others = leftovers(planted);
  // leftovers() skips only the target and the planted links, so the victim file is listed as well
  // and has to be taken out here.
  others.erase(std::remove(others.begin(), others.end(), "victim"), others.end());
  EXPECT_TRUE(others.empty());
}

TEST_F(AtomicFileTest, AnInterruptedSaveLeavesThePreviousFileIntact) {
  const std::string previous = kTwoEntries;
  const std::string next(5000, 'n');
  for (AtomicWriteStep step : {AtomicWriteStep::Create, AtomicWriteStep::Write,
                               AtomicWriteStep::Flush, AtomicWriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    // Writing the earlier content again gives each round the same start, whatever the round before
    // it did.
    ASSERT_TRUE(write_file_atomically(m_path, previous));
    // The callback is asked at the steps of the save, and returning true makes the save fail
    // there. Only the step under test is made to fail.
    auto result = write_file_atomically(m_path, next, [&](AtomicWriteStep s) { return s == step; });
    EXPECT_FALSE(result);
    EXPECT_EQ(read_file(m_path), previous);
    // A failed save must also clear away its own temporary file, at whichever step it stopped.
    EXPECT_TRUE(leftovers().empty());
  }
  // A leftover temporary file from a crash (of this version or an older one) does not get in
  // the way.
  const std::vector<fs::path> crashed = {*atomic_write_temp_path(m_path),
                                         fs::path(m_path) += ".tmp"};
  for (const auto& leftover : crashed) std::ofstream(leftover) << "half a fi";
  ASSERT_TRUE(write_file_atomically(m_path, next));
  EXPECT_EQ(read_file(m_path), next);
  EXPECT_TRUE(leftovers(crashed).empty());
}

TEST_F(AtomicFileTest, RealFailuresAreReported) {
  // The parent folder does not exist and is not created by the save, so the failure comes when the
  // temporary file is to be made.
  auto missing_folder = write_file_atomically(m_folder / "missing" / "f.json", "x");
  ASSERT_FALSE(missing_folder);
  EXPECT_NE(missing_folder.error_text().find("cannot create"), std::string::npos);
  // Renaming over a non-empty folder fails after the temporary file was written.
  fs::create_directories(m_path / "inside");
  auto over_folder = write_file_atomically(m_path, "x");
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error_text().find("cannot rename"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(m_path / "inside"));
  // The temporary file had been written in full when the rename failed, and it must still be
  // removed.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AtomicFileTest, ReadingAMissingOrInvalidFileFails) {
  EXPECT_FALSE(read_window_state_file(m_path));
  // This creates an empty file, which is an error just like a missing one and does not count as a
  // file without entries. An empty map is written as "{}".
  std::ofstream(m_path) << "";
  EXPECT_FALSE(read_window_state_file(m_path));
  std::ofstream(m_path) << kTwoEntries;
  auto read = read_window_state_file(m_path);
  ASSERT_TRUE(read) << read.error_text();
  EXPECT_EQ(read->size(), 2u);
  // The file has to go first, because create_directories cannot make a folder where a regular file
  // has the name. Reading a folder must then fail as well.
  fs::remove(m_path);
  fs::create_directories(m_path);
  EXPECT_FALSE(read_window_state_file(m_path));
}

}  // namespace
}  // namespace palomire

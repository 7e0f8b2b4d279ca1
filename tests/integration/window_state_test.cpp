// Window geometry remembered across runs, on the headless back-end, with the state file read and
// written for real: the whole program for the user's view, and a bare shell with only the
// window-state service where a case needs its own windows or failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "../support/deep_json.hpp"
#include "../support/files.hpp"
#include "app/client_window.hpp"
#include "config/config.hpp"
#include "program_fixture.hpp"
#include "services/window_state/window_state_service.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are created and an existing file is replaced whole. The stream is a
// temporary, so it is flushed and closed before the function returns and a program started next
// reads the full text. Binary mode keeps the bytes exactly as given.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Goes through the program's own serializer, so a test can compare the result byte for byte with
// the file the service writes.
std::string entry_json(const std::string& key, const WindowState& s) {
  return serialize_window_states({{key, s}});
}

// The window operations that a restore may use, in the order the window saw them.
std::vector<std::string> restore_operations(const HeadlessWindow& w) {
  static const std::set<std::string> kRestore = {"set_decorations", "set_outer_position",
                                                 "set_inner_size",  "maximize",
                                                 "set_fullscreen",  "show",
                                                 "set_focus"};
  // Repeated calls stay in the list, so comparing it with an exact vector also catches a step done
  // twice.
  std::vector<std::string> ops;
  for (const auto& op : w.operations)
    if (kRestore.contains(op)) ops.push_back(op);
  return ops;
}

// Pixels run from 0 to 1919 across and 0 to 1079 down: x = 1920 is already off this monitor.
const Monitor kPrimary{.name = "primary", .position = {0, 0}, .size = {1920, 1080}};
// Covers x from -2560 to -1 and so adjoins kPrimary. Saved positions on it are negative, which
// must not be taken for invalid.
const Monitor kLeft{
    .name = "left", .position = {-2560, 0}, .size = {2560, 1440}, .scale_factor = 2};

// The names in `folder` (no temporary file may be left beside the state file).
std::set<std::string> entry_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class WindowStateProgramTest : public ProgramTest {
 protected:
  void TearDown() override {
    // The hook is static and outlives the test. Left set, it would hand this test's monitors to
    // the programs of later tests.
    HeadlessApp::on_create = nullptr;
    ProgramTest::TearDown();
  }
  fs::path state_file() const {
    return m_home / "XDG_CONFIG_HOME" / "io.lumrok.palomire" / ".window-state.json";
  }
  void use_monitors(std::vector<Monitor> monitors) {
    // The list is captured by value because the hook runs later, when start() creates the app and
    // the argument is gone. Call this before start(); each call replaces the previous list.
    HeadlessApp::on_create = [monitors](HeadlessApp& app) { app.monitor_list = monitors; };
  }
  // Ends the program the way the tray's quit item does: the exit hooks run, then it is gone.
  void quit() {
    // The exit is requested before the loop is entered, so run() only has to carry it out and
    // return its code. The state file is complete once this function returns. References from
    // start() or first_window() dangle from then on, and start() may be called again.
    m_app->exit(0);
    EXPECT_EQ(m_app->run(), 0);
    m_app.reset();
  }
  // Valid only between start() and quit(), as m_app is null outside that span.
  WindowStateService& service() { return *m_app->service<WindowStateService>(); }
  fs::path log_file() const {
    return m_home / "XDG_STATE_HOME" / "io.lumrok.palomire" / "logs" / "Palomire.log";
  }
  // Warnings of the window-state service in the log file.
  int window_state_warnings() const {
    std::istringstream lines(read_file(log_file()));
    int count = 0;
    // Each line adds the comparison's result, 0 or 1, so a line counts once at most.
    for (std::string line; std::getline(lines, line);)
      count += line.find("[palomire::window_state][WARN] ") != std::string::npos;
    return count;
  }
};

TEST_F(WindowStateProgramTest, MovedResizedAndMaximisedMainWindowComesBackSoInTheNextRun) {
  auto& app = start();
  // Kept as a copy, because the window is gone after quit() and the label is still compared with
  // the next run's.
  const std::string label = first_window().label();
  app.user_move(label, {100, 50});
  app.user_resize(label, {1200, 800});
  // Must come before the two reports below: the service has to know the window is maximised when
  // they arrive, or 1920x1080 would replace 1200x800 as the size to come back to.
  ASSERT_TRUE(app.window(label)->maximize());
  // What a window manager reports for a maximised window: moved to the corner, screen-sized.
  app.user_move(label, {0, 0});
  app.user_resize(label, {1920, 1080});
  quit();
  // Comparing with a stored file pins the exact text of the format, which a parse and compare
  // would not.
  EXPECT_EQ(read_file(state_file()),
            read_file(fs::path(PALOMIRE_TEST_DATA_DIR) / "window_state" / "round_trip.json"));

  start();
  auto& w = first_window();
  // The label changes from run to run, so the entry can only be found again because it is stored
  // under the fixed key "main".
  EXPECT_NE(w.label(), label);
  // A maximised entry is placed at prev_x, prev_y. The move to the corner pushed (100, 50) into
  // that pair, so this is where the window returns to when it is no longer maximised.
  EXPECT_EQ(w.position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(w.size, (PhysicalSize{1200, 800}));
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(w.decorated);
  EXPECT_FALSE(w.fullscreen);
  // The window's own reports while being restored do not count as the user's moves.
  auto followed = service().state_of(w.label());
  ASSERT_TRUE(followed);
  EXPECT_EQ(entry_json("main", *followed),
            read_file(fs::path(PALOMIRE_TEST_DATA_DIR) / "window_state" / "round_trip.json"));
  // A run in which the user touches nothing must write the same bytes again; otherwise the
  // geometry would drift a little with every start.
  quit();
  EXPECT_EQ(read_file(state_file()),
            read_file(fs::path(PALOMIRE_TEST_DATA_DIR) / "window_state" / "round_trip.json"));
}

TEST_F(WindowStateProgramTest, RestoreAppliesTheStepsInOrder) {
  // The two positions differ on purpose, (300, 200) against (40, 30), so the checks below can tell
  // which pair was used. Every flag is set away from a plain window, so each restore step has
  // something to do.
  write_file(state_file(), entry_json("main", {.width = 900,
                                               .height = 650,
                                               .x = 300,
                                               .y = 200,
                                               .prev_x = 40,
                                               .prev_y = 30,
                                               .maximized = true,
                                               .visible = true,
                                               .decorated = false,
                                               .fullscreen = true}));
  start();
  auto& w = first_window();
  EXPECT_EQ(restore_operations(w),
            (std::vector<std::string>{"set_decorations", "set_outer_position", "set_inner_size",
                                      "maximize", "set_fullscreen", "show", "set_focus"}));
  EXPECT_EQ(w.position, (PhysicalPosition{40, 30})) << "a maximised entry goes to prev_x, prev_y";
  EXPECT_EQ(w.size, (PhysicalSize{900, 650}));
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.fullscreen);
  EXPECT_FALSE(w.decorated);
}

TEST_F(WindowStateProgramTest, PositionIsAppliedOnlyWhenACornerLiesOnAMonitor) {
  // All cases use an 800x600 window. Saved at (5000, 100) it spans x 5000 to 5800, so no corner is
  // within 0 to 1919. At (1919, 1079) the top left corner is just inside, and moving in gives 1920
  // - 800 = 1120 and 1080 - 600 = 480. At (-2000, 100) it ends at x = -1200, wholly on kLeft, and
  // stays where it was.
  struct Case {
    std::vector<Monitor> monitors;
    PhysicalPosition saved;
    std::optional<PhysicalPosition> placed;  // none: the position is left alone
  } cases[] = {
      {{kPrimary}, {5000, 100}, std::nullopt},  // right of the only monitor
      {{kPrimary}, {1920, 0}, std::nullopt},    // the right edge is not on the monitor
      // The last pixel is; the window is moved in until all of it is on the monitor.
      {{kPrimary}, {1919, 1079}, PhysicalPosition{1120, 480}},
      {{kPrimary, kLeft}, {-2000, 100}, PhysicalPosition{-2000, 100}},  // on the left monitor
      {{kPrimary}, {-2000, 100}, std::nullopt},  // ... after it was unplugged
      {{}, {10, 10}, std::nullopt},              // no monitor known
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.saved.x << "," << c.saved.y);
    use_monitors(c.monitors);
    // Written before start(), which reads it, and over the file that the previous round's quit()
    // saved. The entry is not maximised, so x and y are the pair that counts.
    write_file(state_file(), entry_json("main", {.width = 800,
                                                 .height = 600,
                                                 .x = c.saved.x,
                                                 .y = c.saved.y,
                                                 .visible = true,
                                                 .decorated = false}));
    start();
    auto& w = first_window();
    // A headless window begins at (0, 0). No case saves or expects that position, so finding it
    // means that no position was applied.
    EXPECT_EQ(w.position, c.placed.value_or(PhysicalPosition{0, 0}));
    // Size and flags are applied either way.
    EXPECT_EQ(w.size, (PhysicalSize{800, 600}));
    EXPECT_FALSE(w.decorated);
    EXPECT_TRUE(w.focused);
    quit();
  }
}

TEST_F(WindowStateProgramTest, WindowMinimisedAtExitKeepsItsEarlierGeometry) {
  auto& app = start();
  const std::string label = first_window().label();
  app.user_move(label, {120, 80});
  app.user_resize(label, {1000, 640});
  // Has to precede the reports below; it is what lets the service recognise them as those of a
  // minimised window and ignore them.
  app.user_minimize(label);
  // A minimised window reports a far-away position and an empty size.
  app.user_move(label, {-32000, -32000});
  app.user_resize(label, {0, 0});
  // These two changes happen while minimised and must still reach the file: only the geometry is
  // frozen, not the flags.
  ASSERT_TRUE(app.window(label)->hide());
  ASSERT_TRUE(app.window(label)->set_decorations(false));
  quit();
  auto saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved) << saved.error_text();
  // prev_x and prev_y stay 0 because the move to (120, 80) came from (0, 0). Had the report of
  // -32000 been followed, they would hold 120 and 80.
  EXPECT_EQ(saved->at("main"), (WindowState{.width = 1000,
                                            .height = 640,
                                            .x = 120,
                                            .y = 80,
                                            .prev_x = 0,
                                            .prev_y = 0,
                                            .maximized = false,
                                            .visible = false,
                                            .decorated = false,
                                            .fullscreen = false}));
}

TEST_F(WindowStateProgramTest, ZeroSizeAtExitKeepsThePreviousSize) {
  // One zero side is enough to reject the whole size: with {700, 0} the width must stay 900, not
  // become 700.
  for (PhysicalSize zero : {PhysicalSize{0, 0}, PhysicalSize{0, 500}, PhysicalSize{700, 0}}) {
    auto& app = start();
    const std::string label = first_window().label();
    app.user_resize(label, {900, 600});
    first_window().size = zero;  // what the window reads as at exit, without a report
    first_window().position = {33, 44};
    quit();
    auto saved = parse_window_states(read_file(state_file()));
    ASSERT_TRUE(saved) << saved.error_text();
    EXPECT_EQ(saved->at("main").width, 900u);
    EXPECT_EQ(saved->at("main").height, 600u);
    EXPECT_EQ(saved->at("main").x, 33) << "the position is refreshed all the same";
    // Without this the next round would restore the saved entry instead of starting as a first
    // run.
    fs::remove(state_file());
  }
}

TEST_F(WindowStateProgramTest, CorruptFileStartsNormallyAndIsOverwrittenAtExit) {
  const std::string valid = entry_json("main", {.width = 640, .height = 480, .x = 5, .y = 6});
  const std::string cases[] = {
      valid.substr(0, valid.size() / 2),  // truncated
      R"({"main": {"width": "640", "height": 480, "x": 5, "y": 6, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 640, "height": 480, "x": 5, "y": 6, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true}})",  // member missing
      "\x89PNG not json at all", "",
      // Nested past the limit: reading, copying or writing it out recursed once per level.
      R"({"main": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
      R"({"a": )" + nested_objects(100000) + R"(, "main": {}})",
      std::string(kMaxWindowStateFileBytes + 1, ' ') + valid,  // larger than any state file
  };
  // A missing file is the first run: nothing to say.
  start();
  quit();
  EXPECT_EQ(window_state_warnings(), 0);
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    // The log would otherwise carry over the warnings of earlier rounds, and the count of exactly
    // one below would fail.
    fs::remove(log_file());
    write_file(state_file(), text);
    auto& app = start();
    // Checked before quit(), so the warning is known to come from reading the file at start and
    // not from the save.
    EXPECT_EQ(window_state_warnings(), 1);
    auto& w = first_window();
    // 1088x700 is the size of a main window without a saved entry; 640x480 here would mean that
    // part of a rejected file got through.
    EXPECT_EQ(w.size, (PhysicalSize{1088, 700})) << "nothing of the file is applied";
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focused);
    // Gives the exit save a value of its own, so the file read back cannot be mistaken for the old
    // one or for plain defaults.
    app.user_move(w.label(), {7, 8});
    quit();
    auto saved = parse_window_states(read_file(state_file()));
    ASSERT_TRUE(saved) << saved.error_text();
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(saved->at("main"), (WindowState{.width = 1088, .height = 700, .x = 7, .y = 8}));
  }
}

TEST_F(WindowStateProgramTest, OnlyTheMainWindowIsWrittenAndReadEntriesStayUnchanged) {
  // Values no real window would have, and all different, so a swapped, clamped or refreshed member
  // shows up in the final comparison.
  const WindowState kept{.width = 1, .height = 2, .x = -3, .y = 4, .prev_x = 5, .prev_y = 6};
  WindowStateMap file = {{"1b4e28ba-2fa1-4d2b-883f-0016d3cca427", kept},
                         {"main", {.width = 800, .height = 600, .x = 10, .y = 20}},
                         {"settings", WindowState{}}};
  write_file(state_file(), serialize_window_states(file));
  auto& app = start();
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  const std::string second_label = (*second)->label();
  app.user_move(second_label, {400, 300});
  auto followed = service().state_of(second_label);
  ASSERT_TRUE(followed) << "other windows are followed during the run";
  EXPECT_EQ(followed->x, 400);
  app.user_move(first_window().label(), {11, 21});
  quit();

  // A move puts the old position into prev_x, prev_y: going from (10, 20) to (11, 21) leaves (10,
  // 20) there. The expected file is the one read with only this entry changed, so the comparison
  // also proves that the second window was not written.
  file["main"].prev_x = 10;
  file["main"].prev_y = 20;
  file["main"].x = 11;
  file["main"].y = 21;
  EXPECT_EQ(read_file(state_file()), serialize_window_states(file));
}

TEST_F(WindowStateProgramTest, FailedSaveLeavesTheOldFile) {
  const std::string old = entry_json("main", {.width = 800, .height = 600, .x = 10, .y = 20});
  write_file(state_file(), old);
  auto& app = start();
  // Makes the state to save differ from the file; otherwise a successful save could look like a
  // failed one.
  app.user_move(first_window().label(), {99, 99});
  // The disk takes no more bytes (a file size limit stands in for a full disk): the temporary
  // file cannot be written.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
  // the write fail with an error that the program can handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  full.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  quit();
  // Restored before the handler, so that no write can meet the default action while the low limit
  // is still in force. It applies to the whole process, the test's own files included.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_file(state_file()), old);
  EXPECT_EQ(entry_names(state_file().parent_path()), std::set<std::string>{".window-state.json"});
}

TEST_F(WindowStateProgramTest, MissingFolderIsCreatedAtExit) {
  // The folder that holds the state file goes with it, so the save has to create the whole path.
  fs::remove_all(m_home / "XDG_CONFIG_HOME");
  start();
  quit();
  EXPECT_EQ(read_file(state_file()), entry_json("main", {.width = 1088, .height = 700}));
}

// ---- a bare shell with the window-state service alone -------------------------------------------

// Runs before the window-state service: gives each new window the failures of the test.
class FailureInjector final : public Service {
 public:
  // Maps the name of a window operation to the error text it fails with, for example
  // "set_inner_size" to "the window manager refused".
  explicit FailureInjector(std::map<std::string, std::string> failures)
      : m_failures(std::move(failures)) {}
  std::string_view name() const override { return "test-failures"; }
  void window_ready(App& app, Window& window) override {
    // The cast holds because these tests run on the headless back-end. The failures are in place
    // before the window-state service gets the same window, so they already apply to its restore.
    static_cast<HeadlessApp&>(app).headless_window(window.label())->failures = m_failures;
  }

 private:
  std::map<std::string, std::string> m_failures;
};

// A test calls build(), then open() for its windows, then quit(). The folder survives quit(), so a
// second build() in the same test reads what the first run saved.
class WindowStateServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { m_app.reset(); }
  fs::path state_file() const { return m_folder / ".window-state.json"; }

  HeadlessApp& build(WindowStateOptions options = {},
                     std::map<std::string, std::string> failures = {}) {
    // Replaces whatever folder the caller gave, so no test can touch files outside its own
    // temporary folder.
    options.folder = m_folder;
    // The checks here are EXPECT and not ASSERT because the ASSERT macros return without a value,
    // which a function returning a reference does not allow.
    auto config = build_app_config();
    EXPECT_TRUE(config);
    auto app = create_app();
    EXPECT_TRUE(app);
    AppSpec spec;
    // The order in the list matters: the injector goes in ahead of the window-state service.
    if (!failures.empty()) spec.services.push_back(std::make_unique<FailureInjector>(failures));
    spec.services.push_back(std::make_unique<WindowStateService>(std::move(options)));
    auto built = (*app)->build(*config, std::move(spec));
    EXPECT_TRUE(built) << (built ? "" : built.error_text());
    m_app = std::move(*app);
    return static_cast<HeadlessApp&>(*m_app);
  }
  HeadlessWindow& open(const std::string& label) {
    WindowOptions options;
    options.label = label;
    // The size of a window with nothing restored; tests compare with 640x480 to see whether a
    // saved size was applied.
    options.inner_size = {640, 480};
    options.url = "about:blank";
    auto created = m_app->create_window(std::move(options));
    EXPECT_TRUE(created) << (created ? "" : created.error_text());
    return *static_cast<HeadlessApp&>(*m_app).headless_window(label);
  }
  void quit() {
    m_app->exit(0);
    EXPECT_EQ(m_app->run(), 0);
    m_app.reset();
  }
  WindowStateService& service() { return *m_app->service<WindowStateService>(); }

  TempFolder m_temp;  // outlives the shell
  // Initialised from m_temp, so it must stay declared after it. m_app comes last and is therefore
  // destroyed first.
  const fs::path m_folder = m_temp.path();
  std::unique_ptr<App> m_app;
};

TEST_F(WindowStateServiceTest, NoWindowDuringTheRunRewritesTheEntriesRead) {
  // Not even the main entry may change: with no window to read from, the exit save has to write
  // back what was loaded.
  const std::string file = serialize_window_states(
      {{"main", {.width = 800, .height = 600, .x = 1, .y = 2, .maximized = true}},
       {"zz", {.width = 3, .height = 4, .visible = false, .fullscreen = true}}});
  write_file(state_file(), file);
  build();
  quit();
  EXPECT_EQ(read_file(state_file()), file);
}

TEST_F(WindowStateServiceTest, EmptyMapIsWrittenAsEmptyObject) {
  build();
  quit();
  // No file was read and no window opened, and still a file is written, holding an object and not
  // null or nothing.
  EXPECT_EQ(read_file(state_file()), "{}");
}

TEST_F(WindowStateServiceTest, FirstWindowReadyIsTheMainOneUnlessNamedBefore) {
  build();
  open("first");
  open("second");
  quit();
  auto saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 1u);
  EXPECT_TRUE(saved->contains("main"));

  build();
  // Has to be called before the windows open, since otherwise the first one ready takes the role.
  service().set_main_window_label("second");
  open("first");
  auto& second = open("second");
  // Set directly, without a report, so the value reaches the file through the refresh at exit.
  // "first" stays at another position, so 70 can only come from "second".
  second.position = {70, 80};
  quit();
  saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("main").x, 70);
}

TEST_F(WindowStateServiceTest, AFailingRestoreStepEndsTheRestore) {
  write_file(state_file(), entry_json("main", {.width = 900,
                                               .height = 700,
                                               .x = 10,
                                               .y = 10,
                                               .prev_x = 25,
                                               .prev_y = 35,
                                               .maximized = true,
                                               .decorated = false,
                                               .fullscreen = true}));
  // Fails the third of the seven restore steps, leaving some before it to check and some after it.
  build({}, {{"set_inner_size", "the window manager refused"}});
  auto& w = open("w");
  EXPECT_FALSE(w.decorated) << "applied before the failure";
  EXPECT_EQ(w.position, (PhysicalPosition{25, 35})) << "applied before the failure";
  // The refused call is itself recorded, so the list ends with set_inner_size; maximize and
  // everything later were never tried.
  EXPECT_EQ(restore_operations(w),
            (std::vector<std::string>{"set_decorations", "set_outer_position", "set_inner_size"}));
  EXPECT_EQ(w.size, (PhysicalSize{640, 480}));
  EXPECT_FALSE(w.maximized);
  EXPECT_FALSE(w.fullscreen);
}

TEST_F(WindowStateServiceTest, AFailingQueryEndsTheRefreshKeepingWhatWasSet) {
  build({}, {{"is_visible", "gone"}});
  auto& w = open("w");
  // The entry started from the window: the visibility query failed, so the read stopped there.
  auto start_state = service().state_of("w");
  ASSERT_TRUE(start_state);
  EXPECT_EQ(start_state->width, 640u);
  // These are set without reports, so only the refresh on the close request can pick them up. It
  // reads fullscreen and decorations, then fails on visibility, and never gets to the position:
  // the file keeps x = 0, not 50.
  w.fullscreen = true;
  w.decorated = false;
  w.position = {50, 60};
  ASSERT_TRUE(m_app->window("w")->close());  // close request: refresh, then the window goes
  quit();
  auto after = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(after);
  const WindowState& s = after->at("main");
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FALSE(s.decorated);
  EXPECT_TRUE(s.visible) << "not read";
  EXPECT_EQ(s.x, 0) << "the refresh ended before the geometry";
}

TEST_F(WindowStateServiceTest, CloseRequestRefreshesADestroyedWindowsEntry) {
  build();
  auto& w = open("w");
  // Changes the window made without reporting them.
  w.size = {1111, 777};
  w.position = {-5, 15};
  // The window is destroyed by this call and w must not be used afterwards. At exit there is no
  // window left to query, so the entry refreshed here is the only source for the file.
  ASSERT_TRUE(m_app->window("w")->close());
  EXPECT_TRUE(m_app->windows().empty());
  quit();
  auto saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("main"), (WindowState{.width = 1111, .height = 777, .x = -5, .y = 15}));
}

TEST_F(WindowStateServiceTest, AnInterruptedSaveAtAnyStepLeavesThePreviousFile) {
  const std::string previous = entry_json("main", {.width = 800, .height = 600});
  for (AtomicWriteStep step : {AtomicWriteStep::Create, AtomicWriteStep::Write,
                               AtomicWriteStep::Flush, AtomicWriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    write_file(state_file(), previous);
    // The fault function is asked at each step of the save and answers true for the one under
    // test, which makes the save stop there.
    build({.write_fault = [step](AtomicWriteStep s) { return s == step; }});
    open("w").position = {300, 300};
    quit();
    EXPECT_EQ(read_file(state_file()), previous);
    // No temporary file may remain, whichever step failed.
    EXPECT_EQ(entry_names(state_file().parent_path()), std::set<std::string>{".window-state.json"});
  }
  // The same run without a fault does write.
  build();
  // Proves that the rounds above kept the old file because of the fault, and not because nothing
  // is ever saved. The size in the result is 800x600, restored from the previous entry, and not
  // the 640x480 the window was opened with.
  open("w").position = {300, 300};
  quit();
  EXPECT_EQ(read_file(state_file()),
            entry_json("main", {.width = 800, .height = 600, .x = 300, .y = 300}));
}

}  // namespace
}  // namespace palomire::testing

// The tray and the unread badge on the whole program (headless back-end): left clicks, the menu,
// badge application to the overlay and the tray picture.
#include <gtest/gtest.h>

#include <mutex>

#include "../support/log_capture.hpp"
#include "app/stores.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/log.hpp"
#include "base/png.hpp"
#include "program_fixture.hpp"

namespace palomire::testing {
namespace {

// Sends tray events, menu ids and badge commands to the started program and checks the windows,
// overlays and tray picture that the headless back-end recorded. Tests clear a window's operations
// just before the step they examine, so actions() lists that step's calls in order. Windows are
// looked up by index on each use, because a click may close one and shift the others. Expected
// badges come from the program's own drawing functions, so most checks concern which badge is
// applied and when, not how it looks.
const TrayEvent kLeftUp{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up};

class TrayTest : public ProgramTest {
 protected:
  HeadlessTray& tray() { return *headless().trays.at(0); }
  std::string label(std::size_t i = 0) { return m_app->windows().at(i)->label(); }
  // Goes from index to label to headless window on each call; at() throws when no window has that
  // index.
  HeadlessWindow& w(std::size_t i = 0) { return *headless().headless_window(label(i)); }
  // Reports the count as the page would. A failed ASSERT_TRUE leaves only this helper, and the
  // calling test goes on.
  void set_count(std::int32_t count, bool muted, std::size_t window = 0) {
    auto reply = headless().page_invoke(label(window), client_base_url(), "set_notifications_count",
                                        {{"amount", count}, {"isMuted", muted}});
    ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no reply");
    headless().pump();  // the overlay is posted
  }
  // The expected overlay is the badge rendered at size 48 and decoded from PNG, so pixels are
  // compared and not PNG bytes.
  static Image overlay_for(std::int32_t count, bool muted) {
    return *decode_png(render_badge(48, count, muted));
  }
  // Only the operations that change a window (queries left out).
  static std::vector<std::string> actions(const HeadlessWindow& window) {
    std::vector<std::string> out;
    for (auto& op : window.operations)
      if (!op.starts_with("is_") && op != "url") out.push_back(op);
    return out;
  }
};

TEST_F(TrayTest, LeftClickHidesTheOnlyWindowAndTheNextBringsItBackWithItsBadge) {
  auto& app = start();
  ASSERT_TRUE(app.page_navigate(label(), client_base_url() + "chat?room=7#last"));
  set_count(3, false);
  w().operations.clear();

  app.tray_event(kLeftUp);
  EXPECT_FALSE(w().visible);
  ASSERT_EQ(app.windows().size(), 1u);  // hidden, not closed
  // Hiding also stores the window's URL, without the #last fragment.
  EXPECT_EQ(last_client_url(app).value.get(), client_base_url() + "chat?room=7");

  // Clearing the overlay by hand means that the picture checked below can only come from a new
  // application of the badge.
  w().overlay.reset();
  w().operations.clear();
  app.tray_event(kLeftUp);
  app.pump();
  EXPECT_TRUE(w().visible);
  EXPECT_TRUE(w().focused);
  // The order counts: the window is restored and shown before it takes the focus, and the badge
  // follows through the main queue, hence the pump.
  EXPECT_EQ(actions(w()),
            (std::vector<std::string>{"unminimize", "show", "set_focus", "set_overlay_icon"}));
  EXPECT_EQ(w().overlay, overlay_for(3, false));
}

TEST_F(TrayTest, OtherTrayEventsDoNothing) {
  auto& app = start();
  w().operations.clear();
  // A press arrives before its release, so reacting to both would hide the window and bring it
  // straight back.
  for (TrayEvent e : {TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down},
                      TrayEvent{TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up},
                      TrayEvent{TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up},
                      TrayEvent{TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up},
                      TrayEvent{TrayEvent::Kind::Enter}, TrayEvent{TrayEvent::Kind::Move},
                      TrayEvent{TrayEvent::Kind::Leave}}) {
    app.tray_event(e);
  }
  app.tray_menu("unknown-item");
  // This looks at the raw operations and not at actions(), so ignored events may not even query
  // the window.
  EXPECT_TRUE(w().operations.empty());
  EXPECT_TRUE(w().visible);
}

TEST_F(TrayTest, VisibleButMinimisedIsRestoredNotHidden) {
  auto& app = start();
  // A minimised window still counts as visible, so visibility alone would wrongly lead to hiding
  // it.
  app.user_minimize(label());
  app.tray_event(kLeftUp);
  EXPECT_TRUE(w().visible);
  EXPECT_FALSE(w().minimized);
  EXPECT_TRUE(w().focused);
}

TEST_F(TrayTest, OpenItemOnlyEverBringsTheWindowBack) {
  auto& app = start();
  w().operations.clear();
  app.tray_menu("open");
  EXPECT_TRUE(actions(w()).empty());  // visible and not minimised: not even focused

  app.tray_event(kLeftUp);  // hide it
  ASSERT_FALSE(w().visible);
  w().operations.clear();
  app.tray_menu("open");
  EXPECT_TRUE(w().visible);
  EXPECT_EQ(actions(w()), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(TrayTest, SettingsItemOpensTheSettingsPage) {
  auto& app = start();
  w().operations.clear();
  app.tray_menu("settings");
  EXPECT_EQ(app.settings_pages_shown, 1);
  EXPECT_TRUE(app.windows().size() == 1);
}

TEST_F(TrayTest, WithTwoVisibleWindowsALeftClickReallyClosesTheFirst) {
  auto& app = start();
  ASSERT_TRUE(create_client_window(app, "#two"));
  // The label is copied now because index 1 becomes index 0 once the first window has closed.
  std::string second = label(1);
  app.tray_event(kLeftUp);
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(label(), second);
  // With one window left, the same click hides it instead of closing it.
  app.tray_event(kLeftUp);
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_FALSE(w().visible);
}

TEST_F(TrayTest, WithoutWindowsTheTrayOpensOneAtTheRememberedUrl) {
  auto& app = start();
  ASSERT_TRUE(app.page_navigate(label(), client_base_url() + "inbox?f=1#x"));
  // The page saves its URL by command first, since the window is then destroyed directly and not
  // closed by the user.
  ASSERT_EQ(headless().page_invoke(label(), client_base_url(), "save_current_url", {})->dump(),
            R"({"ok":true,"value":null})");
  ASSERT_TRUE(app.window(label())->destroy());
  ASSERT_TRUE(app.windows().empty());

  app.tray_event(kLeftUp);
  ASSERT_EQ(app.windows().size(), 1u);
  // The fragment #x is not part of the remembered URL.
  EXPECT_EQ(w().current_url, client_base_url() + "inbox?f=1");

  ASSERT_TRUE(app.window(label())->destroy());
  last_client_url(app).value.poison_for_test();  // unusable: the base URL is used
  app.tray_menu("open");
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(w().current_url, client_base_url());
}

TEST_F(TrayTest, ANegativeCountIsNotAppliedAgainWhenTheWindowComesBack) {
  auto& app = start();
  // A negative count is still a stored count, but showing the window must not set the overlay for
  // it, as it does for the count 3 in the first test.
  set_count(-1, false);
  app.tray_event(kLeftUp);  // hide
  w().operations.clear();
  app.tray_event(kLeftUp);  // show
  app.pump();
  EXPECT_EQ(actions(w()), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(TrayTest, FailingStepsAreLoggedAndTheNextStillRuns) {
  auto& app = start();
  LogCapture log;
  app.tray_event(kLeftUp);  // hide
  // Maps an operation's name to the error text it shall return; all three fail, so each log line
  // proves that the step after a failure was still tried.
  w().failures = {{"unminimize", "u failed"}, {"show", "s failed"}, {"set_focus", "f failed"}};
  app.tray_event(kLeftUp);
  std::vector<std::tuple<LogLevel, std::string, std::string>> got;
  for (auto& r : log.lines()) got.emplace_back(r.level, r.target, r.message);
  // A failed unminimize is only a warning, while failing to show or focus is an error. Hiding the
  // window above adds no line.
  EXPECT_EQ(got, (std::vector<std::tuple<LogLevel, std::string, std::string>>{
                     {LogLevel::Warn, "app_lib::tray", "Failed to unminimize window: u failed"},
                     {LogLevel::Error, "app_lib::tray", "Failed to show window: s failed"},
                     {LogLevel::Error, "app_lib::tray", "Failed to focus window: f failed"},
                 }));
}

TEST_F(TrayTest, QuitEndsTheProgramWithStatusZero) {
  auto& app = start();
  app.tray_menu("quit");
  // Quit was asked before run() is entered, so run() has only to return the requested status.
  EXPECT_EQ(app.run(), 0);
}

TEST_F(TrayTest, TranslationsRelabelTheMenuAndOtherKeysChangeNothing) {
  auto& app = start();
  auto reply = app.page_invoke(label(), client_base_url(), "set_menu_translations",
                               {{"translations", {{"open", "Öffnen"}, {"other", "x"}}}});
  ASSERT_TRUE(reply && (*reply)["ok"].get<bool>());
  EXPECT_EQ(tray().options.menu[0].label, "Öffnen");
  EXPECT_EQ(tray().options.menu[1].label, "Quit Duderaze");
  // Each call replaces the earlier translations as a whole, so an empty object brings the default
  // label back.
  reply = app.page_invoke(label(), client_base_url(), "set_menu_translations",
                          {{"translations", Json::object()}});
  EXPECT_EQ(tray().options.menu[0].label, "Open Duderaze");
}

// ---- badge application --------------------------------------------------------------------------

TEST_F(TrayTest, CountZeroRemovesTheOverlayAndRestoresTheExactBasePicture) {
  start();
  set_count(5, false);
  EXPECT_EQ(w().overlay, overlay_for(5, false));
  EXPECT_NE(tray().image, base_tray_icon());
  set_count(0, false);
  EXPECT_FALSE(w().overlay.has_value());
  // Equality with the base picture shows that zero removes the badge altogether and draws no
  // numeral 0.
  EXPECT_EQ(tray().image, base_tray_icon());
}

TEST_F(TrayTest, EachBadgeIsDrawnOnAFreshCopyOfTheBasePicture) {
  start();
  // The badge for 150 goes first so that any pixels it left behind would show beside the narrower
  // 7.
  set_count(150, false);
  set_count(7, false);
  EXPECT_EQ(tray().image, compose_tray_badge(base_tray_icon(), 7, false));
  // Columns left of the one-numeral badge (x < 9) are the base picture's.
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 9; ++x)
      for (int c = 0; c < 4; ++c) {
        // Four bytes per pixel, rows of 32 pixels: x = 8, y = 1, c = 2 gives (32 + 8) * 4 + 2 =
        // 162.
        auto i = (y * 32 + x) * 4 + static_cast<std::uint32_t>(c);
        ASSERT_EQ(tray().image.rgba[i], base_tray_icon().rgba[i]) << x << "," << y;
      }
}

TEST_F(TrayTest, NegativeCountDrawsPillsWithoutNumerals) {
  start();
  set_count(-1, false);
  ASSERT_TRUE(w().overlay);
  // The picture is 2 pixels larger than the size asked for: 48 gives 50 here, and 19 gives 21
  // below.
  EXPECT_EQ(w().overlay->width, 50u);
  EXPECT_EQ(w().overlay->height, 50u);
  auto badge = *decode_png(render_badge(19, -1, false));
  EXPECT_EQ(badge.width, 21u);
  EXPECT_EQ(badge.height, 21u);
  EXPECT_EQ(tray().image, compose_tray_badge(base_tray_icon(), -1, false));
}

TEST_F(TrayTest, MutedBadgesAreGreyInBothPlaces) {
  start();
  set_count(4, true);
  EXPECT_EQ(w().overlay, overlay_for(4, true));
  EXPECT_NE(w().overlay, overlay_for(4, false));
  EXPECT_EQ(tray().image, compose_tray_badge(base_tray_icon(), 4, true));
  // The pill's interior in the bottom-right corner is the muted grey.
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    auto i = (y * 32 + x) * 4;
    return std::array<int, 4>{tray().image.rgba[i], tray().image.rgba[i + 1],
                              tray().image.rgba[i + 2], tray().image.rgba[i + 3]};
  };
  // Equal red, green and blue mean grey, so this holds whatever shade the muted badge has.
  auto px = at(12, 19);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
}

TEST_F(TrayTest, AnEmptyTraySlotStillSetsTheOverlay) {
  auto& app = start();
  // Only the program's slot is emptied; tray() reads the back-end's own list and still finds the
  // picture.
  tray_slot(app).value.set(nullptr);
  auto before = tray().image;
  set_count(9, false);
  EXPECT_EQ(w().overlay, overlay_for(9, false));
  EXPECT_EQ(tray().image, before);
}

TEST_F(TrayTest, ANewWindowGetsTheCurrentCountEvenWhenItIsZero) {
  auto& app = start();
  set_count(0, false);
  auto second = create_client_window(app, "");
  ASSERT_TRUE(second);
  app.pump();
  auto* h = app.headless_window((*second)->label());
  // A removed overlay looks just like one never set, so the number of calls shows that the zero
  // was really applied.
  EXPECT_EQ(h->overlay_sets, 1);
  EXPECT_FALSE(h->overlay.has_value());
}

}  // namespace
}  // namespace palomire::testing

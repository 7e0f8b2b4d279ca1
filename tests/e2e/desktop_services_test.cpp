// The desktop pieces of the GTK back-end against a fake desktop on a private session bus: the
// tray item and its menu, the launcher entry, notifications, and the picture conversions.
#include <gtest/gtest.h>

#include <memory>

#include "fake_desktop.hpp"
#include "shell/gtk/desktop_notifier.hpp"
#include "shell/gtk/launcher_entry.hpp"
#include "shell/gtk/pixels.hpp"
#include "shell/gtk/status_notifier_item.hpp"

namespace palomire {
namespace {

using testing::FakeDesktop;

// The item under test lives on this thread's default main context, so waiting runs it.
void iterate() {
  // Runs whatever is ready and then stops. FALSE keeps it from blocking when nothing is pending,
  // so control returns to the wait that called it.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One connection shared by the tests in this process and kept until it ends. The fake opens a
// connection of its own, so traffic between the two really crosses the bus.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Every channel depends on the position, so swapped channels, rows or columns show up in a
// comparison. In a 32 wide picture pixel (20, 3) is 140, 15, 23, 128. The left half is opaque and
// the right half about half transparent, which also exposes premultiplied alpha.
Image gradient(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.rgba.insert(image.rgba.end(),
                        {std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t(x ^ y),
                         std::uint8_t(x < width / 2 ? 255 : 128)});
  return image;
}

// The handlers write here by reference, so an ItemEvents has to outlive its item; the tests
// declare it before the item, which is then destroyed first. No lock is needed because the
// handlers run inside iterate() on the test's thread.
struct ItemEvents {
  int activate = 0;
  int secondary = 0;
  std::vector<std::string> menu_items;
  std::vector<bool> shown;
  std::vector<bool> watcher;
};

// Returns null after recording a failure, so each caller asserts on the item before using it.
std::unique_ptr<StatusNotifierItem> make_item(ItemEvents& events, Image image) {
  StatusNotifierItem::Look look;
  look.id = "io.lumrok.palomire";
  look.title = "Palomire";
  look.tooltip = "Palomire";
  look.image = std::move(image);
  // The first string is the id that comes back through the menu_item handler, the second the label
  // the host shows.
  look.menu = {{"open", "Open Duderaze", true}, {"quit", "Quit Duderaze", true}};
  StatusNotifierItem::Handlers handlers;
  handlers.activate = [&events] { ++events.activate; };
  handlers.secondary_activate = [&events] { ++events.secondary; };
  handlers.menu_item = [&events](const std::string& id) { events.menu_items.push_back(id); };
  handlers.shown_changed = [&events](bool shown) { events.shown.push_back(shown); };
  handlers.watcher_changed = [&events](bool present) { events.watcher.push_back(present); };
  auto item = StatusNotifierItem::create(session_bus(), std::move(look), std::move(handlers));
  // EXPECT and not ASSERT, since ASSERT returns from the function without a value and this one has
  // a result.
  EXPECT_TRUE(item) << (item ? "" : item.error_text());
  return item ? std::move(*item) : nullptr;
}

TEST(StatusNotifierItem, ExportsThePictureTooltipAndMenuAndReportsClicks) {
  FakeDesktop desktop({}, &iterate);
  ItemEvents events;
  const Image picture = gradient(32, 32);
  auto item = make_item(events, picture);
  ASSERT_TRUE(item);
  ASSERT_TRUE(desktop.wait([&] { return item->shown(); }));
  EXPECT_EQ(desktop.item(), item->bus_name());
  EXPECT_TRUE(item->bus_name().starts_with("org.kde.StatusNotifierItem-"));

  // The host reads back exactly our pixels; names that would win over them stay empty.
  EXPECT_EQ(desktop.item_pixmap(), picture);
  EXPECT_EQ(desktop.item_string("IconName"), "");
  EXPECT_EQ(desktop.item_string("Status"), "Active");
  EXPECT_EQ(desktop.item_string("Category"), "Communications");
  EXPECT_EQ(desktop.item_string("Id"), "io.lumrok.palomire");
  // The result is an optional, so an absent property fails here as well as a true one.
  EXPECT_EQ(desktop.item_bool("ItemIsMenu"), false);
  EXPECT_EQ(desktop.item_tooltip_title(), "Palomire");

  auto menu = desktop.menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Open Duderaze");
  EXPECT_EQ(menu[1].label, "Quit Duderaze");

  // Left click, middle click and a menu item arrive as distinct events.
  EXPECT_TRUE(desktop.item_call("Activate", 10, 20));
  EXPECT_TRUE(desktop.wait([&] { return events.activate == 1; }));
  EXPECT_TRUE(desktop.item_call("SecondaryActivate", 1, 2));
  EXPECT_TRUE(desktop.wait([&] { return events.secondary == 1; }));
  // The click carries the number from the fetched layout; the handler must get back the string id.
  EXPECT_TRUE(desktop.menu_click(menu[1].id));
  EXPECT_TRUE(desktop.wait([&] { return !events.menu_items.empty(); }));
  EXPECT_EQ(events.menu_items, std::vector<std::string>{"quit"});
  EXPECT_EQ(events.activate, 1);
}

TEST(StatusNotifierItem, ChangesReachTheHostWithTheirSignals) {
  FakeDesktop desktop({}, &iterate);
  ItemEvents events;
  auto item = make_item(events, gradient(32, 32));
  ASSERT_TRUE(item);
  ASSERT_TRUE(desktop.wait([&] { return item->shown(); }));

  const Image second = gradient(22, 22);
  item->set_image(second, {});
  // Counts run from the start of the desktop, so exactly one signal per change is expected, here
  // and below.
  EXPECT_TRUE(desktop.wait([&] { return desktop.item_signals("NewIcon") == 1; }));
  EXPECT_EQ(desktop.item_pixmaps(), std::vector<Image>{second});
  // With other sizes: all offered, smallest first, the picture's own size once.
  const Image small = gradient(16, 16), large = gradient(64, 64);
  // The 22 pixel picture is given twice, as the main image and among the others: 22 plus {64, 22,
  // 16} comes out as 16, 22, 64.
  item->set_image(second, {large, gradient(22, 22), small});
  EXPECT_TRUE(desktop.wait([&] { return desktop.item_signals("NewIcon") == 2; }));
  EXPECT_EQ(desktop.item_pixmaps(), (std::vector<Image>{small, second, large}));

  item->set_tooltip("3 unread");
  EXPECT_TRUE(desktop.wait([&] { return desktop.item_signals("NewToolTip") == 1; }));
  EXPECT_EQ(desktop.item_tooltip_title(), "3 unread");

  EXPECT_TRUE(item->set_menu_item_label("open", "Ouvrir Duderaze"));
  EXPECT_FALSE(item->set_menu_item_label("nonexistent", "x"));
  EXPECT_TRUE(desktop.wait([&] {
    auto menu = desktop.menu();
    return menu.size() == 2 && menu[0].label == "Ouvrir Duderaze";
  }));

  item->set_needs_attention(true);
  EXPECT_TRUE(desktop.wait([&] { return desktop.item_signals("NewStatus") == 1; }));
  EXPECT_EQ(desktop.item_string("Status"), "NeedsAttention");
  item->set_needs_attention(false);
  EXPECT_TRUE(desktop.wait([&] { return desktop.item_signals("NewStatus") == 2; }));
  EXPECT_EQ(desktop.item_string("Status"), "Active");
}

TEST(StatusNotifierItem, RegistersAgainWheneverAWatcherAppears) {
  FakeDesktop desktop({.watcher = false}, &iterate);
  ItemEvents events;
  auto item = make_item(events, gradient(32, 32));
  ASSERT_TRUE(item);
  // No watcher: nothing shows the icon, and the owner hears so.
  ASSERT_TRUE(desktop.wait([&] { return !events.watcher.empty(); }));
  // The absence is reported once at the start, although no watcher ever left.
  EXPECT_EQ(events.watcher, std::vector<bool>{false});
  EXPECT_FALSE(item->shown());

  // A panel starts: the item registers by itself.
  desktop.set_watcher(true);
  ASSERT_TRUE(desktop.wait([&] { return item->shown(); }));
  EXPECT_EQ(desktop.registrations(), 1);

  // The panel restarts: the item goes, then registers again.
  desktop.set_watcher(false);
  ASSERT_TRUE(desktop.wait([&] { return !item->shown(); }));
  desktop.set_watcher(true);
  ASSERT_TRUE(desktop.wait([&] { return item->shown(); }));
  EXPECT_EQ(desktop.registrations(), 2);
  // shown has no opening false, because the item starts out not shown; watcher does, because the
  // first lookup is reported too.
  EXPECT_EQ(events.shown, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(events.watcher, (std::vector<bool>{false, true, false, true}));
}

TEST(StatusNotifierItem, AWatcherWithoutHostShowsNothing) {
  FakeDesktop desktop({.host = false}, &iterate);
  ItemEvents events;
  auto item = make_item(events, gradient(32, 32));
  ASSERT_TRUE(item);
  ASSERT_TRUE(desktop.wait([&] { return desktop.registrations() == 1; }));
  // Registered, but the watcher says no host draws items.
  desktop.wait([] { return false; }, std::chrono::milliseconds(200));
  // The predicate above never holds, so that wait simply runs the item for 200 ms and gives a
  // wrong report time to arrive.
  EXPECT_FALSE(item->shown());
}

TEST(StatusNotifierItem, GoesFromTheBusWithItsOwner) {
  FakeDesktop desktop({}, &iterate);
  ItemEvents events;
  auto item = make_item(events, gradient(32, 32));
  ASSERT_TRUE(item);
  ASSERT_TRUE(desktop.wait([&] { return desktop.item().has_value(); }));
  // Destroying the item has to give up its bus name: here the fake forgets the item only when its
  // name watch sees the name vanish.
  item.reset();
  EXPECT_TRUE(desktop.wait([&] { return !desktop.item().has_value(); }));
}

TEST(LauncherEntry, PublishesTheCountAndUrgencyForTheDesktopEntry) {
  FakeDesktop desktop({}, &iterate);
  auto entry = LauncherEntry::create(session_bus(), "io.lumrok.palomire");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->app_uri(), "application://io.lumrok.palomire.desktop");
  // The first update goes out at once, for docks that are already there.
  ASSERT_TRUE(desktop.wait([&] { return desktop.launcher_updates().size() == 1; }));

  // Input count, then the count and visibility expected on the bus. Zero and negative counts hide
  // the badge, and -1 goes out as 0.
  const struct {
    std::int64_t count;
    std::int64_t shown_count;
    bool visible;
  } cases[] = {{5, 5, true}, {123, 123, true}, {-1, 0, false}, {0, 0, false}};
  // Starts at 1 for the update sent on creation, then grows by one per call, so a lost update
  // makes the next wait time out.
  std::size_t seen = 1;
  for (const auto& c : cases) {
    (*entry)->set_count(c.count);
    ASSERT_TRUE(desktop.wait([&] { return desktop.launcher_updates().size() == seen + 1; }));
    ++seen;
    const auto update = desktop.launcher_updates().back();
    EXPECT_EQ(update.app_uri, "application://io.lumrok.palomire.desktop");
    EXPECT_EQ(update.count, c.shown_count) << c.count;
    EXPECT_EQ(update.count_visible, c.visible) << c.count;
    EXPECT_FALSE(update.urgent);
  }
  (*entry)->set_urgent(true);
  ASSERT_TRUE(desktop.wait([&] { return desktop.launcher_updates().size() == seen + 1; }));
  EXPECT_TRUE(desktop.launcher_updates().back().urgent);
}

TEST(DesktopNotifier, SendsTheNotificationAndReportsItsDefaultAction) {
  FakeDesktop desktop({}, &iterate);
  std::vector<std::string> activated;
  DesktopNotifier notifier(session_bus(),
                           [&](const std::string& tag) { activated.push_back(tag); });

  DesktopNotification n;
  n.app_name = "Palomire";
  n.title = "New message";
  n.body = "Hello";
  n.desktop_entry = "io.lumrok.palomire";
  n.image = gradient(16, 16);
  n.silent = true;
  n.tag = "window-a";
  // The outer optional tells no answer yet from an answer; the Result inside tells an id from an
  // error.
  std::optional<Result<std::uint32_t>> sent;
  notifier.notify(n, [&](Result<std::uint32_t> id) { sent = id; });
  ASSERT_TRUE(desktop.wait([&] { return sent.has_value(); }));
  ASSERT_TRUE(*sent);

  auto seen = desktop.notifications();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, **sent);
  EXPECT_EQ(seen[0].app_name, "Palomire");
  EXPECT_EQ(seen[0].summary, "New message");
  EXPECT_EQ(seen[0].body, "Hello");
  EXPECT_EQ(seen[0].desktop_entry, "io.lumrok.palomire");
  EXPECT_EQ(seen[0].image, n.image);
  EXPECT_TRUE(seen[0].suppress_sound);
  ASSERT_GE(seen[0].actions.size(), 2u);
  EXPECT_EQ(seen[0].actions[0], "default");

  // Signals reach every client of the server: a foreign id and another action do nothing.
  desktop.invoke_action(**sent + 77, "default");
  desktop.invoke_action(**sent, "other");
  desktop.invoke_action(**sent, "default");
  ASSERT_TRUE(desktop.wait([&] { return !activated.empty(); }));
  // More time after the first activation, so a second one from the foreign id or the other action
  // would still be caught.
  desktop.wait([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(activated, std::vector<std::string>{"window-a"});

  // Once closed, a late click is not ours any more.
  desktop.close_notification(**sent, 2);
  // The close has to reach the notifier before the click that follows, and the last wait lets a
  // wrong activation show up.
  desktop.wait([] { return false; }, std::chrono::milliseconds(100));
  desktop.invoke_action(**sent, "default");
  desktop.wait([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(activated.size(), 1u);
}

TEST(DesktopNotifier, ReportsAServerThatIsMissing) {
  FakeDesktop desktop({.notifications = false}, &iterate);
  DesktopNotifier notifier(session_bus(), [](const std::string&) {});
  std::optional<Result<std::uint32_t>> sent;
  notifier.notify(DesktopNotification{.title = "x"}, [&](Result<std::uint32_t> id) { sent = id; });
  ASSERT_TRUE(desktop.wait([&] { return sent.has_value(); }));
  // *sent is the Result, so this asserts that the answer is an error, not that none came.
  ASSERT_FALSE(*sent);
  EXPECT_TRUE(sent->error_text().starts_with("notification failed: ")) << sent->error_text();
}

TEST(Pixels, TrayPixmapsAreArgbInNetworkOrder) {
  // The first pixel 1, 2, 3, 4 becomes 4, 1, 2, 3. The second has alpha 0 and must keep its
  // colour, so nothing is premultiplied.
  const Image image{2, 1, {1, 2, 3, 4, 250, 251, 252, 0}};
  EXPECT_EQ(to_argb_network_order(image),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 0, 250, 251, 252}));
}

TEST(Pixels, PixbufRoundTripKeepsStraightAlpha) {
  const Image image = gradient(7, 5);  // odd width: rows are padded inside the pixbuf
  auto pixbuf = to_pixbuf(image);
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(from_pixbuf(pixbuf.get()), image);
  // A 2 by 2 picture needs 16 bytes; with 3 the conversion must refuse and return null.
  EXPECT_FALSE(to_pixbuf(Image{2, 2, {1, 2, 3}}));
}

TEST(Pixels, TheOverlayCoversTheBottomRightOfTheIcon) {
  Image base{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (std::size_t i = 0; i < base.rgba.size(); i += 4) {
    base.rgba[i + 2] = 200;  // opaque blue
    base.rgba[i + 3] = 255;
  }
  Image overlay{48, 48, {}};
  for (int i = 0; i < 48 * 48; ++i) overlay.rgba.insert(overlay.rgba.end(), {255, 0, 0, 255});
  const Image drawn = draw_overlay(base, overlay);
  ASSERT_EQ(drawn.width, 32u);
  ASSERT_EQ(drawn.height, 32u);
  auto pixel = [&](int x, int y) {
    // Four bytes per pixel, row by row: pixel (31, 31) starts at (31 * 32 + 31) * 4 = 4092, the
    // last four of 4096 bytes.
    const auto* p = &drawn.rgba[(std::size_t(y) * 32 + x) * 4];
    return std::vector<std::uint8_t>(p, p + 4);
  };
  EXPECT_EQ(pixel(31, 31), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(12, 12), (std::vector<std::uint8_t>{255, 0, 0, 255}));  // 5/8 of 32 = 20 px
  // 32 - 20 = 12 is the first covered column and row, so (11, 11) is just outside, and (0, 31) is
  // in the bottom rows but left of the overlay.
  EXPECT_EQ(pixel(11, 11), (std::vector<std::uint8_t>{0, 0, 200, 255}));
  EXPECT_EQ(pixel(0, 31), (std::vector<std::uint8_t>{0, 0, 200, 255}));
  // Without a window icon the overlay stands alone.
  EXPECT_EQ(draw_overlay(std::nullopt, overlay), overlay);
}

}  // namespace
}  // namespace palomire

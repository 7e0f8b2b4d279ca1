// The program's own page on the real engine (what the window shows when the client's page cannot
// be shown), and the table of the window's keyboard shortcuts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "shell/gtk/appearance.hpp"
#include "shell/gtk/own_page.hpp"
#include "shell/gtk/shortcuts.hpp"

namespace palomire {
namespace {

// Drives the program's own page in a live WebKitGTK view without a running main loop: events are
// handled when a wait turns the default main context. Script evaluation builds on that wait to
// turn an asynchronous call into one that returns a value, and the fixture polls through it until
// the page's button exists. The page tests then read the document and press the button, whose
// action raises a counter in the fixture. The shortcut test needs no window and compares the
// mapping with a table.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so one that already holds returns at once. It
  // runs again in each pass and may itself wait, as evaluate() does; such an inner wait has its
  // own time limit and can carry the outer one past its deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the call from blocking: it handles what is ready and stops, and the short sleep
    // below keeps the loop from spinning.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs script in the view's page and returns its string result.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::optional<std::string> text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        // A script that throws gives no value. The text then stays unset but done is still set, so
        // the caller gets nullopt at once instead of after the full timeout.
        if (value) {
          GText text(jsc_value_to_string(value));
          a->text = text.get();
          g_object_unref(value);
        }
        a->done = true;
      },
      &answer);
  if (!wait_for([&] { return answer.done; })) return std::nullopt;
  return answer.text;
}

class OwnPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike gtk_init, this returns FALSE when there is no display instead of ending the process,
    // so the test can fail normally.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // An ephemeral context keeps its website data in memory, so nothing stored by one test is
    // there for the next.
    m_context = webkit_web_context_new_ephemeral();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_client = webkit_web_view_new_with_context(m_context);
    m_page =
        std::make_unique<OwnPage>(m_client, m_context, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                  "Palomire", [this] { ++m_actions; });
    gtk_container_add(GTK_CONTAINER(m_window), m_page->widget());
    gtk_window_set_default_size(GTK_WINDOW(m_window), 600, 400);
    gtk_widget_show(m_window);
  }
  void TearDown() override {
    // The page goes while the window still holds its widgets. GTK owns a toplevel window, so it is
    // destroyed rather than unreferenced, and the fixture's reference to the context is dropped
    // after the views that use it.
    m_page.reset();
    gtk_widget_destroy(m_window);
    g_object_unref(m_context);
  }
  // Loading is asynchronous, so the button in the document is the sign that the page can be read.
  // An ASSERT here only leaves this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void show_and_wait(const OwnPageContent& content) {
    m_page->show(content);
    ASSERT_TRUE(m_page->view());
    ASSERT_TRUE(wait_for([&] {
      // The double negation and String() turn the element into "true" or "false". An evaluation
      // that fails while the page loads gives nullopt, which does not equal "true", so the wait
      // goes on.
      auto ready = evaluate(m_page->view(), "String(!!document.getElementById('action'))");
      return ready == "true";
    }));
  }

  WebKitWebContext* m_context = nullptr;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_client = nullptr;
  std::unique_ptr<OwnPage> m_page;
  int m_actions = 0;
};

// The page is the program's own: no bridge, no handler to post to, no origin of the client's;
// every text is shown as text; the button is its one way out, and it leads nowhere else.
TEST_F(OwnPageTest, HasNoBridgeShowsItsTextsAsTextAndOnlyItsButtonActs) {
  OwnPageContent content;
  content.heading = "Cannot connect";
  content.message = "<script>window.injected = 1</script><b>bold</b>";
  content.detail = "a & b";
  content.action = "Try again";
  content.next_try = std::chrono::seconds(8);
  ASSERT_NO_FATAL_FAILURE(show_and_wait(content));
  EXPECT_TRUE(m_page->shown());

  // typeof gives "undefined" for a missing name instead of throwing. The message's markup is
  // checked twice: its script must not have run, and its tags must be readable as plain text.
  const struct {
    const char* script;
    const char* expected;
  } reads[] = {
      {"typeof window.palomire", "undefined"},
      {"typeof window.__PALOMIRE_SHELL__", "undefined"},
      {"String(!!(window.webkit && window.webkit.messageHandlers &&"
       " window.webkit.messageHandlers.palomire))",
       "false"},
      {"location.href", "about:blank"},
      {"String(window.injected)", "undefined"},
      {"document.querySelector('h1').textContent", "Cannot connect"},
      {"document.querySelectorAll('main p')[0].textContent",
       "<script>window.injected = 1</script><b>bold</b>"},
      {"document.querySelector('.detail').textContent", "a & b"},
      {"document.getElementById('next').textContent", "Next try in 8 s"},
      {"document.getElementById('action').textContent", "Try again"},
      {"document.querySelector('.product').textContent", "Palomire"},
  };
  for (const auto& r : reads) EXPECT_EQ(evaluate(m_page->view(), r.script), r.expected) << r.script;

  // A link or a script of the page goes nowhere.
  evaluate(m_page->view(), "location.href = 'https://example.invalid/'; 'x'");
  // The condition never holds, so this turns the main context for the full 300 ms; the result is
  // not needed.
  wait_for([] { return false; }, std::chrono::milliseconds(300));  // time to go, if it could
  EXPECT_EQ(evaluate(m_page->view(), "location.href"), "about:blank");
  // A count of zero here means that neither loading nor the attempted navigation acted, so the one
  // counted below comes from the click.
  EXPECT_EQ(m_actions, 0);

  evaluate(m_page->view(), "document.getElementById('action').click(); 'x'");
  // The click reaches the program through the main context, so the counter may still be zero when
  // evaluate() returns.
  EXPECT_TRUE(wait_for([&] { return m_actions == 1; }));

  m_page->hide();
  EXPECT_FALSE(m_page->shown());
  // The client's view and the own page are children of one stack, and hiding must bring the
  // client's view back to the front without a wait.
  EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(m_page->widget())), m_client);
}

// Without a next try, the page offers only its button.
TEST_F(OwnPageTest, APageWithoutANextTryHasNoCountdown) {
  OwnPageContent content;
  content.heading = "The page stopped working";
  content.message = "It ended.";
  content.action = "Reload";
  ASSERT_NO_FATAL_FAILURE(show_and_wait(content));
  // String(null) is "null", so the element is absent and not just empty; a failed evaluation would
  // give nullopt instead.
  EXPECT_EQ(evaluate(m_page->view(), "String(document.getElementById('next'))"), "null");
  EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(m_page->widget())), GTK_WIDGET(m_page->view()));
}

// The desktop's dark preference: the portal's answer first, then the toolkit's settings.
TEST(Appearance, ThePortalDecidesElseTheToolkitsSettings) {
  const struct {
    std::optional<std::uint32_t> portal;
    bool prefer_dark;
    const char* theme;
    bool dark;
  } cases[] = {
      {std::nullopt, false, "Adwaita", false},
      {std::nullopt, true, "Adwaita", true},
      {std::nullopt, false, "Adwaita-dark", true},
      {std::nullopt, false, "Adwaita:dark", true},
      {std::nullopt, false, "Arc-Dark", true},
      {1u, false, "Adwaita", true},
      {2u, true, "Adwaita-dark", false},
      {0u, true, "Adwaita", true},
      {0u, false, "Adwaita", false},
      {7u, false, "Yaru", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefers_dark(c.portal, c.prefer_dark, c.theme), c.dark)
        << c.theme << " " << c.prefer_dark << " " << c.portal.value_or(99);
}

// The own page in the desktop's colours: dark when the toolkit prefers the dark variant, light
// again (shown anew) when that is switched off while the page is up.
TEST_F(OwnPageTest, FollowsTheDesktopsDarkPreference) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  Appearance appearance(nullptr);
  EXPECT_TRUE(appearance.dark());
  // The fixture's page again, listening to the appearance.
  g_object_ref(m_client);
  gtk_container_remove(GTK_CONTAINER(m_window), m_page->widget());
  gtk_container_remove(GTK_CONTAINER(m_page->widget()), m_client);
  m_page.reset();
  m_page = std::make_unique<OwnPage>(
      m_client, m_context, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "Palomire",
      [this] { ++m_actions; }, &appearance);
  g_object_unref(m_client);
  gtk_container_add(GTK_CONTAINER(m_window), m_page->widget());
  OwnPageContent content;
  content.heading = "Cannot connect";
  content.message = "The server refused the connection.";
  content.action = "Try again";
  ASSERT_NO_FATAL_FAILURE(show_and_wait(content));
  const auto colours = [&] {
    return evaluate(m_page->view(),
                    "getComputedStyle(document.body).backgroundColor + ' ' + "
                    "getComputedStyle(document.querySelector('main')).backgroundColor + ' ' + "
                    "getComputedStyle(document.querySelector('h1')).color");
  };
  EXPECT_EQ(colours(), "rgb(21, 24, 31) rgb(35, 40, 51) rgb(230, 233, 239)");

  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_FALSE(appearance.dark());
  EXPECT_TRUE(wait_for([&] {
    return colours() == "rgb(238, 241, 246) rgb(255, 255, 255) rgb(29, 36, 51)";
  })) << *colours();
  m_page.reset();  // before the appearance it listens to
}

// GTK's key events as the shortcut rule sees them: modifiers and lock keys, Caps Lock, AltGr,
// and a Cyrillic key found at its US place through the keymap and without one.
TEST(Shortcuts, GtkKeyEventsMapToTheirActions) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  const GdkModifierType none = GdkModifierType(0);
  const GdkModifierType ctrl = GDK_CONTROL_MASK;
  const GdkModifierType shift = GDK_SHIFT_MASK;
  const GdkModifierType ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const GdkModifierType ctrl_alt = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK);
  const GdkModifierType ctrl_alt_gr = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD5_MASK);
  // Lock keys and mouse buttons held do not change a shortcut.
  const GdkModifierType ctrl_locks =
      GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK | GDK_BUTTON1_MASK);
  constexpr guint16 kR = 27, kF = 41, kQ = 24, kA = 38, kEqual = 21;  // XKB keycodes
  const struct {
    guint key;
    GdkModifierType state;
    guint16 keycode;
    GdkKeymap* keymap;
    Shortcut expected;
  } cases[] = {
      {GDK_KEY_r, ctrl, kR, keymap, Shortcut::Reload},
      {GDK_KEY_r, ctrl_locks, kR, keymap, Shortcut::Reload},
      {GDK_KEY_R, ctrl, kR, keymap, Shortcut::Reload},  // Caps Lock on
      {GDK_KEY_F5, none, 71, keymap, Shortcut::Reload},
      {GDK_KEY_R, ctrl_shift, kR, keymap, Shortcut::ReloadBypassingCache},
      {GDK_KEY_F5, shift, 71, keymap, Shortcut::ReloadBypassingCache},
      {GDK_KEY_plus, ctrl_shift, kEqual, keymap, Shortcut::ZoomIn},
      {GDK_KEY_equal, ctrl, kEqual, keymap, Shortcut::ZoomIn},
      {GDK_KEY_KP_Add, ctrl, 86, keymap, Shortcut::ZoomIn},
      {GDK_KEY_KP_Insert, ctrl, 90, keymap, Shortcut::ZoomReset},
      {GDK_KEY_f, ctrl, kF, keymap, Shortcut::Find},
      {GDK_KEY_F3, shift, 69, keymap, Shortcut::FindPrevious},
      // A Cyrillic layout's keys, found at their places through the keymap's Latin group (this
      // display's US keymap) and, without a keymap, through the built-in US places.
      {GDK_KEY_Cyrillic_ka, ctrl, kR, keymap, Shortcut::Reload},
      {GDK_KEY_Cyrillic_KA, ctrl_shift, kR, nullptr, Shortcut::ReloadBypassingCache},
      {GDK_KEY_Cyrillic_a, ctrl, kF, nullptr, Shortcut::Find},
      {GDK_KEY_Cyrillic_shorti, ctrl, kQ, keymap, Shortcut::Quit},
      {GDK_KEY_Cyrillic_ef, ctrl, kA, nullptr, Shortcut::None},
      // Not shortcuts.
      {GDK_KEY_r, none, kR, keymap, Shortcut::None},
      {GDK_KEY_r, ctrl_alt, kR, keymap, Shortcut::None},
      {GDK_KEY_r, ctrl_alt_gr, kR, keymap, Shortcut::None},
      {GDK_KEY_Cyrillic_ka, ctrl_alt_gr, kR, keymap, Shortcut::None},
      {GDK_KEY_q, shift, kQ, keymap, Shortcut::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcut_for(key_press_of(c.keymap, c.key, c.state, c.keycode)), c.expected)
        << gdk_keyval_name(c.key) << " with state " << c.state << (c.keymap ? "" : " (no keymap)");

  // The places of a US layout, by XKB keycode.
  EXPECT_EQ(us_character_at(27), U'r');
  EXPECT_EQ(us_character_at(10), U'1');
  EXPECT_EQ(us_character_at(61), U'/');
  EXPECT_EQ(us_character_at(62), 0U);  // right Shift
  EXPECT_EQ(us_character_at(3), 0U);
}

}  // namespace
}  // namespace palomire

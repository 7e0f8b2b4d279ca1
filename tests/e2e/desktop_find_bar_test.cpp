// The find bar and printing on the real engine: matches counted as the text is typed, next and
// previous moving through them, Esc closing; a page printed to a PDF file.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../support/files.hpp"
#include "shell/gtk/find_bar.hpp"

namespace palomire {
namespace {

// Drives a real WebKitGTK view from a test that has no running main loop: wait_for turns the GLib
// loop by hand until a condition holds, and everything asynchronous here (page load, scripts,
// match counts, printing) is awaited through it. The fixture loads a small page behind a FindBar;
// the tests act on the bar's entry through text and signals, then read the bar's count and, by
// script, the page's selection to see which match is current.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles whatever is pending without blocking, then sleeps briefly. Without these turns no
    // callback would arrive and the condition could never change.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Makes the asynchronous call look synchronous: the callback fills the Answer in this frame while
// wait_for turns the loop. A script that fails and one that doesn't answer in time both give
// nullopt.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::optional<std::string> text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        // The finish call returns a reference that is ours to release, or null when the script
        // failed; the text is copied out before the value is let go.
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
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

// Four "apple"s in different cases and places, one inside a word; "pear" once.
constexpr const char* kPage = R"(<!doctype html><html><body>
<p id="a">Apple pie</p><p id="b">An apple a day</p><p id="c">pineapple</p><p id="d">APPLE</p>
<p>pear</p></body></html>)";

class FindBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    m_context = webkit_web_context_new_ephemeral();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context));
    gtk_widget_show(GTK_WIDGET(m_view));
    m_bar = std::make_unique<FindBar>(m_view, GTK_WIDGET(m_view));
    // The window gets the bar's widget only; the view was handed to the bar, and isn't added to
    // the window here.
    gtk_container_add(GTK_CONTAINER(m_window), m_bar->widget());
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 500);
    gtk_widget_show(m_window);
    bool loaded = false;
    g_signal_connect(m_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(m_view, kPage, "about:blank");
    ASSERT_TRUE(wait_for([&] { return loaded; }));
    // The handler writes to a local variable, so it has to be gone before SetUp returns; a later
    // load would write to a dead frame.
    g_signal_handlers_disconnect_by_data(m_view, &loaded);
  }
  void TearDown() override {
    // The bar goes first, while the view and the widgets it works with still exist.
    m_bar.reset();
    if (m_window) gtk_widget_destroy(m_window);
    if (m_context) g_object_unref(m_context);
  }
  // The paragraph that holds the page's selection (the current match).
  std::optional<std::string> selected_in() {
    // Gives the paragraph's id and the selected text, as "b:apple", so equal words in different
    // paragraphs can be told apart; "none" when nothing is selected.
    return evaluate(m_view,
                    "(() => { const s = getSelection(); return s.rangeCount ? "
                    "s.anchorNode.parentElement.id + ':' + s.toString() : 'none'; })()");
  }
  void type(const char* text) {
    gtk_entry_set_text(m_bar->entry(), text);
    // The search entry tells of a change after its short pause; wait for its count.
  }

  WebKitWebContext* m_context = nullptr;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<FindBar> m_bar;
};

TEST_F(FindBarTest, CountsMatchesAsTypedAndMovesThroughThemUntilClosed) {
  EXPECT_FALSE(m_bar->is_open());
  m_bar->open();
  EXPECT_TRUE(m_bar->is_open());
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(m_bar->entry())));

  // Case is ignored and parts of words count, so "app" and "APPLE" both find all four; "apple p"
  // fits just "Apple pie".
  const struct {
    const char* text;
    unsigned count;
    const char* shown;
  } searches[] = {{"app", 4, "4 matches"}, {"apple", 4, "4 matches"}, {"apple p", 1, "1 match"},
                  {"pear", 1, "1 match"},  {"kiwi", 0, "No matches"}, {"APPLE", 4, "4 matches"}};
  for (const auto& s : searches) {
    type(s.text);
    EXPECT_TRUE(wait_for([&] { return m_bar->match_count() == s.count; })) << s.text;
    EXPECT_EQ(m_bar->count_text(), s.shown) << s.text;
  }

  // Enter (the field's activation) and F3 go forward, Shift+Enter back, round the end.
  type("apple");
  // Typing alone already selects the first match; the steps below follow page order, from a to d.
  ASSERT_TRUE(wait_for([&] { return selected_in() == "a:Apple"; })) << *selected_in();
  g_signal_emit_by_name(m_bar->entry(), "activate");
  EXPECT_TRUE(wait_for([&] { return selected_in() == "b:apple"; })) << *selected_in();
  m_bar->find_next();
  EXPECT_TRUE(wait_for([&] { return selected_in() == "c:apple"; })) << *selected_in();
  GdkEvent* shift_enter = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  shift_enter->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(m_window)));
  shift_enter->key.keyval = GDK_KEY_Return;
  shift_enter->key.state = GDK_SHIFT_MASK;
  gboolean taken = FALSE;
  g_signal_emit_by_name(m_bar->entry(), "key-press-event", shift_enter, &taken);
  gdk_event_free(shift_enter);
  // The handler must claim the key, or the entry would go on to treat it as a plain Enter.
  EXPECT_TRUE(taken);
  EXPECT_TRUE(wait_for([&] { return selected_in() == "b:apple"; })) << *selected_in();
  // Two steps back from b: first to a, then round the start to d.
  m_bar->find_previous();
  m_bar->find_previous();
  EXPECT_TRUE(wait_for([&] { return selected_in() == "d:APPLE"; })) << *selected_in();

  // Esc: the field's stop; the bar goes, the keyboard is the page's again.
  g_signal_emit_by_name(m_bar->entry(), "stop-search");
  EXPECT_FALSE(m_bar->is_open());
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(m_view)));
  // Opened again it keeps the text and counts it anew.
  m_bar->open();
  EXPECT_STREQ(gtk_entry_get_text(m_bar->entry()), "apple");
  EXPECT_TRUE(wait_for([&] { return m_bar->match_count() == 4u; }));
  type("");
  // With no text there is no count at all, which differs from the count of 0 and "No matches" that
  // "kiwi" gives.
  EXPECT_TRUE(wait_for([&] { return !m_bar->match_count(); }));
  EXPECT_EQ(m_bar->count_text(), "");
}

TEST_F(FindBarTest, PrintsThePageToAPdfFile) {
  const testing::TempFolder folder;
  const auto file = folder.path() / "page.pdf";
  // Stays empty until the callback has run; after that an empty string means success and any other
  // text is the error.
  std::optional<std::string> error;
  print_to_file(m_view, file.string(), [&](const std::string& e) { error = e; });
  ASSERT_TRUE(wait_for([&] { return error.has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ(*error, "");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_GT(std::filesystem::file_size(file), 500u);
  std::ifstream in(file, std::ios::binary);
  // Filled with zero bytes first, so a file that is too short fails the comparison with the PDF
  // header.
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

}  // namespace
}  // namespace palomire

// The find bar of a client window: the program's own search field over the top-right corner of
// the page (not the page's), searching as the user types, with the number of matches, next and
// previous (Enter, Shift+Enter, F3, Shift+F3, its buttons) and Esc to close. And printing the page
// through the desktop's print dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_context.hpp"

namespace palomire {

class FindBar {
 public:
  // Main thread. Lays `page` (the window's content) under the bar in an overlay that widget()
  // returns; searches in `view`.
  FindBar(WebKitWebView* view, GtkWidget* page);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return m_overlay.get(); }
  // Shows the bar with the keyboard in its field (the last text selected, searched again).
  void open();
  // Hides the bar, clears the page's highlights and gives the keyboard back to the page.
  void close();
  bool is_open() const;
  // The next or previous match (F3, Shift+F3); opens the bar when it is closed.
  void find_next();
  void find_previous();

  // What the bar shows (tests read it): the field (none before the bar first opens), and the
  // matches of its text (none while the text is empty or not yet counted).
  GtkEntry* entry() const { return m_entry ? GTK_ENTRY(m_entry) : nullptr; }
  std::optional<unsigned> match_count() const { return m_count; }
  std::string count_text() const;

 private:
  void build();
  void search();
  void show_count(std::optional<unsigned> count);
  static void on_changed(GtkSearchEntry*, gpointer self);
  static void on_activate(GtkEntry*, gpointer self);
  static void on_stop(GtkSearchEntry*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_counted(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);

  WebKitWebView* m_view;
  WebKitFindController* m_finder;  // the view's own
  GObjectPtr<GtkWidget> m_overlay;
  GtkWidget* m_revealer = nullptr;
  GtkWidget* m_entry = nullptr;
  GtkWidget* m_count_label = nullptr;
  std::optional<unsigned> m_count;
};

// The desktop's print dialog for the page (main thread); printing goes on by itself after it.
void show_print_dialog(WebKitWebView* view, GtkWindow* parent);

// Prints the page without a dialog to a PDF file at `path`, through the desktop's print-to-file
// printer (main thread). `done` gets an error text, or empty when the file was written.
void print_to_file(WebKitWebView* view, const std::string& path,
                   std::function<void(const std::string& error)> done);

}  // namespace palomire

// The find bar over a client window's page, and printing the page.
#include "shell/gtk/find_bar.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/log.hpp"
#include "base/translated_format.hpp"
#include "shell/gtk/gtk_log.hpp"

namespace palomire {

namespace {

// Puts a search bar over a web page and prints the page, through a dialog or straight to a PDF
// file. The constructor only wraps the page in an overlay; the bar's widgets are null until the
// first open() calls build(). Each edit runs search(), which starts both the search and a count;
// the find controller answers later through on_counted() or on_failed(), and show_count() puts the
// result on the label. The two print functions share no state with the bar.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Counting stops here: the bar says "1000+ matches" rather than walking a huge page.
constexpr guint kMaxCounted = 1000;

// The new button has a floating reference, which the container it is added to takes over.
GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_can_focus(button, FALSE);  // the keyboard stays in the field
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, GtkWidget* page)
    : m_view(view),
      m_finder(webkit_web_view_get_find_controller(view)),
      m_overlay(GObjectPtr<GtkWidget>::retain(gtk_overlay_new())) {
  // The page becomes the overlay's child, so it must have no parent yet, and it is the overlay
  // that belongs in the window.
  gtk_container_add(GTK_CONTAINER(m_overlay.get()), page);
  gtk_widget_show(m_overlay.get());
}

// The bar's widgets, made when it first opens: their icons and the search field cost memory that
// a window whose page is never searched does not pay.
void FindBar::build() {
  m_entry = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 24);
  m_count_label = gtk_label_new("");
  // Reserves room for 12 characters, so the buttons beside it stay put while short counts change.
  gtk_label_set_width_chars(GTK_LABEL(m_count_label), 12);
  gtk_label_set_xalign(GTK_LABEL(m_count_label), 1.0f);
  GtkWidget* previous = icon_button("go-up-symbolic", translated("Previous match (Shift+Enter)"));
  GtkWidget* next = icon_button("go-down-symbolic", translated("Next match (Enter)"));
  GtkWidget* close_button = icon_button("window-close-symbolic", translated("Close (Esc)"));
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), translated("Find in page"));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "palomire-find-bar");
  gtk_container_add(GTK_CONTAINER(box), m_entry);
  gtk_container_add(GTK_CONTAINER(box), m_count_label);
  gtk_container_add(GTK_CONTAINER(box), previous);
  gtk_container_add(GTK_CONTAINER(box), next);
  gtk_container_add(GTK_CONTAINER(box), close_button);
  // A frame in the theme's own background, so the bar reads as the program's over any page.
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  gtk_container_add(GTK_CONTAINER(frame), box);

  m_revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer),
                                   GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_container_add(GTK_CONTAINER(m_revealer), frame);
  // Aligned to the top at the end side, so the bar covers only a corner of the page and not its
  // full width.
  gtk_widget_set_halign(m_revealer, GTK_ALIGN_END);
  gtk_widget_set_valign(m_revealer, GTK_ALIGN_START);
  gtk_widget_set_margin_end(m_revealer, 16);
  // The order matters: show_all makes the children visible, and it would skip the revealer if
  // no_show_all were already set. After that the flag keeps a show_all on the window from opening
  // the bar, and the hide makes is_open() false.
  gtk_widget_show_all(m_revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
  gtk_widget_set_no_show_all(m_revealer, TRUE);
  gtk_widget_hide(m_revealer);
  gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_revealer);

  g_signal_connect(m_entry, "search-changed", G_CALLBACK(&on_changed), this);
  g_signal_connect(m_entry, "activate", G_CALLBACK(&on_activate), this);
  g_signal_connect(m_entry, "stop-search", G_CALLBACK(&on_stop), this);
  g_signal_connect(m_entry, "key-press-event", G_CALLBACK(&on_entry_key), this);
  g_signal_connect_swapped(previous, "clicked",
                           G_CALLBACK(+[](FindBar* bar) { bar->find_previous(); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->find_next(); }),
                           this);
  g_signal_connect_swapped(close_button, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->close(); }),
                           this);
  // Connected here and not in the constructor, because both handlers read m_entry, which does not
  // exist before this point.
  g_signal_connect(m_finder, "counted-matches", G_CALLBACK(&on_counted), this);
  g_signal_connect(m_finder, "failed-to-find-text", G_CALLBACK(&on_failed), this);
}

// The find controller belongs to the web view, which may live longer than the bar, and would
// otherwise keep calling handlers with a dangling pointer. If the bar was never built, there is
// nothing to disconnect.
FindBar::~FindBar() { g_signal_handlers_disconnect_by_data(m_finder, this); }

// Open means that the revealer is visible. Before the first open() there is no revealer, and the
// answer is false.
bool FindBar::is_open() const { return m_revealer && gtk_widget_get_visible(m_revealer); }

void FindBar::open() {
  if (!m_revealer) build();
  gtk_widget_show(m_revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
  gtk_widget_grab_focus(m_entry);  // selects the text, so typing replaces it
  // The field keeps its text while the bar is closed, but close() ended the search, so the
  // highlights and the count have to be made again.
  search();
}

void FindBar::close() {
  if (!is_open()) return;
  // Ends the search, which also removes the highlights from the page.
  webkit_find_controller_search_finish(m_finder);
  gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
  // Hidden as well as folded, since is_open() goes by visibility.
  gtk_widget_hide(m_revealer);
  // Gives the keyboard back to the page; the focus would otherwise be lost with the hidden field.
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void FindBar::find_next() {
  // With the bar closed, this only opens it, and open() searches for the text left in the field.
  // The step to a next match takes another call.
  if (!is_open()) return open();
  // With an empty field there is no search to step through.
  if (*gtk_entry_get_text(GTK_ENTRY(m_entry))) webkit_find_controller_search_next(m_finder);
}

void FindBar::find_previous() {
  if (!is_open()) return open();
  if (*gtk_entry_get_text(GTK_ENTRY(m_entry))) webkit_find_controller_search_previous(m_finder);
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
  if (!*text) {
    webkit_find_controller_search_finish(m_finder);
    // No value clears the label and the error colour, unlike 0, which shows "No matches" and marks
    // the field.
    show_count(std::nullopt);
    return;
  }
  // Two requests for one text: the search highlights and selects a match, and the count asks for
  // the total, which comes back through "counted-matches". Both take the same options, so that the
  // number fits what is highlighted.
  webkit_find_controller_search(m_finder, text, kFindOptions, kMaxCounted);
  webkit_find_controller_count_matches(m_finder, text, kFindOptions, kMaxCounted);
}

std::string FindBar::count_text() const {
  // The label is null until build() has run, and the text is then empty.
  return m_count_label ? gtk_label_get_text(GTK_LABEL(m_count_label)) : "";
}

void FindBar::show_count(std::optional<unsigned> count) {
  m_count = count;
  std::string text;
  // With the limit at 1000, 0 gives "No matches", 1 to 1000 give the exact number, and anything
  // above gives "1000+ matches". No value leaves the text empty.
  if (count) {
    if (*count == 0) {
      text = translated("No matches");
    } else if (*count > kMaxCounted) {
      text = translated_format("{}+ matches", kMaxCounted);
    } else {
      // The language's own plural forms (Polish has three, Japanese one).
      text = translated_plural_format("{} match", "{} matches", *count, *count);
    }
  }
  gtk_label_set_text(GTK_LABEL(m_count_label), text.c_str());
  // The count only, never the text searched for.
  if (count) log_debug(kGtkLog, "find bar: {} matches", *count);
  GtkStyleContext* style = gtk_widget_get_style_context(m_entry);
  if (count && *count == 0) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    // Also runs when there is no count, so emptying the field after a failed search removes the
    // error colour.
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

void FindBar::on_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }

void FindBar::on_activate(GtkEntry*, gpointer self) { static_cast<FindBar*>(self)->find_next(); }

void FindBar::on_stop(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->close(); }

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
  // Plain Enter is passed on with FALSE and reaches the entry's own "activate", which finds the
  // next match. Shift+Enter is taken here, and TRUE keeps the entry from handling it too.
  if (!enter || (event->state & GDK_SHIFT_MASK) == 0) return FALSE;
  static_cast<FindBar*>(self)->find_previous();
  return TRUE;
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // An answer for a text that is gone (the field was emptied meanwhile) changes nothing.
  if (*gtk_entry_get_text(GTK_ENTRY(bar->m_entry))) bar->show_count(count);
}

void FindBar::on_failed(WebKitFindController*, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // Shows a failed search as 0 matches without waiting for the count. An emptied field is left
  // alone, as in on_counted().
  if (*gtk_entry_get_text(GTK_ENTRY(bar->m_entry))) bar->show_count(0);
}

void show_print_dialog(WebKitWebView* view, GtkWindow* parent) {
  // What the user chose last time in this run (printer, paper, copies) is offered again.
  static GtkPrintSettings* last_settings = nullptr;
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  // Set before the dialog runs, so that it opens with these choices.
  if (last_settings) webkit_print_operation_set_print_settings(operation, last_settings);
  // The operation keeps itself alive while it prints; ours goes when the dialog has answered.
  if (webkit_print_operation_run_dialog(operation, parent) ==
      WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation);
    // A cancelled dialog never gets here, so the earlier choices stay. The operation only lends
    // its settings, so they need a reference of their own to outlast it; last_settings holds one
    // at a time.
    if (chosen && chosen != last_settings) {
      g_object_ref(chosen);
      if (last_settings) g_object_unref(last_settings);
      last_settings = chosen;
    }
  }
  g_object_unref(operation);
}

// Returns before the printing is over. done gets an empty string on success, or else the error
// text.
void print_to_file(WebKitWebView* view, const std::string& path,
                   std::function<void(const std::string& error)> done) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  // GTK's file printer: the name its print-to-file back-end gives itself.
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  // The operation holds its own reference to the settings by now.
  g_object_unref(settings);

  struct Pending {
    std::function<void(const std::string&)> done;
    std::string error;
  };
  auto* pending = new Pending{std::move(done), {}};
  // Only records the text. WebKit emits "finished" after "failed" too, so done is called from one
  // place and just once.
  g_signal_connect(operation, "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     static_cast<Pending*>(data)->error =
                         error && error->message ? error->message : "printing failed";
                   }),
                   pending);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Removes both handlers before pending is freed at the end of this lambda, so
                     // neither can run with a dangling pointer.
                     g_signal_handlers_disconnect_by_data(op, data);
                     if (p->done) p->done(p->error);
                     // Drops the reference from webkit_print_operation_new, which has kept the
                     // operation alive since print_to_file() returned.
                     g_object_unref(op);
                   }),
                   pending);
  // Started last, with the settings and both handlers in place, so that no early failure goes
  // unheard.
  webkit_print_operation_print(operation);
}

}  // namespace palomire

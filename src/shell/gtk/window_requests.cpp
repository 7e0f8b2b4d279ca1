// What a client window does with the user's shortcuts and the page's requests beyond the bridge:
// reload, zoom, full screen, find, print, settings, close and quit from the keyboard; camera,
// microphone and screen capture; learning words; new windows asked for by the page and the
// user's clicks on links away from the client.
#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/translation.hpp"
#include "config/config.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/gtk/media_requests.hpp"
#include "shell/personal_words.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

namespace {}  // namespace

void GtkWebWindow::connect_request_signals() {
  // After the window's own handling, which hands the key to the page first: a key gets here
  // only when the page did not consume it (the engine sends unconsumed keys on).
  g_signal_connect_after(m_window.get(), "key-press-event", G_CALLBACK(&on_key_press), this);
  g_signal_connect(m_view.get(), "scroll-event", G_CALLBACK(&on_scroll), this);
  g_signal_connect(m_view.get(), "permission-request", G_CALLBACK(&on_permission_request), this);
  g_signal_connect(m_view.get(), "create", G_CALLBACK(&on_create), this);
  g_signal_connect(m_view.get(), "key-press-event", G_CALLBACK(&on_user_input), this);
  g_signal_connect(m_view.get(), "touch-event", G_CALLBACK(&on_user_input), this);
  g_signal_connect(m_view.get(), "context-menu", G_CALLBACK(&on_context_menu), this);
}

bool GtkWebWindow::shows_client_page() const {
  return !m_shown_url.empty() && allowed(m_shown_url);
}

// The engine's "Learn Spelling" and "Ignore Spelling" act on the selected word, and a right
// click into a text field selects none: they stay greyed out. The program's own items take
// their places and find the word under the pointer.
void GtkWebWindow::offer_own_spelling_items(WebKitContextMenu* menu, GdkEvent* event,
                                            WebKitHitTestResult* hit) {
  GtkWebWindow* w = this;
  WebKitWebView* view = m_view.get();
  if (!webkit_hit_test_result_context_is_editable(hit)) return;
  gdouble x = 0;
  gdouble y = 0;
  if (!event || !gdk_event_get_coords(event, &x, &y)) return;
  // CSS pixels of the page.
  const double zoom = std::max(0.01, webkit_web_view_get_zoom_level(view));
  bool replaced = false;
  GList* items = webkit_context_menu_get_items(menu);
  for (guint i = 0; i < g_list_length(items); ++i) {
    auto* item = static_cast<WebKitContextMenuItem*>(g_list_nth_data(items, i));
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action != WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING &&
        action != WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING)
      continue;
    const bool learn = action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
    GSimpleAction* own = g_simple_action_new(learn ? "palomire-learn" : "palomire-ignore", nullptr);
    struct Point {
      GtkApp* app;
      std::string label;
      double x, y;
      bool for_this_run;
    };
    g_object_set_data_full(G_OBJECT(own), "palomire-point",
                           new Point{&w->m_gtk, w->label(), x / zoom, y / zoom, !learn},
                           [](gpointer p) { delete static_cast<Point*>(p); });
    g_signal_connect(own, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer) {
                       auto* p =
                           static_cast<Point*>(g_object_get_data(G_OBJECT(a), "palomire-point"));
                       p->app->learn_word_at(p->label, p->x, p->y, p->for_this_run);
                     }),
                     nullptr);
    WebKitContextMenuItem* replacement = webkit_context_menu_item_new_from_gaction(
        G_ACTION(own), learn ? translated("_Learn Spelling") : translated("_Ignore Spelling"),
        nullptr);
    g_object_unref(own);
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu, replacement, static_cast<gint>(i));
    items = webkit_context_menu_get_items(menu);
    replaced = true;
  }
  if (replaced) log_info(kSpellingLog, "learn and ignore offered for a misspelled word");
}

void GtkWebWindow::set_zoom(double level) {
  if (m_view) webkit_web_view_set_zoom_level(m_view.get(), level);
}

void GtkWebWindow::step_zoom(ZoomDirection direction) {
  m_gtk.set_zoom(next_zoom(webkit_web_view_get_zoom_level(m_view.get()), direction));
}

gboolean GtkWebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  const Shortcut shortcut = shortcut_for(*event);
  if (shortcut == Shortcut::None) return FALSE;
  return static_cast<GtkWebWindow*>(self)->run_shortcut(shortcut) ? TRUE : FALSE;
}

bool GtkWebWindow::run_shortcut(Shortcut shortcut) {
  switch (shortcut) {
    case Shortcut::Reload:
    case Shortcut::ReloadBypassingCache:
      if (m_recovery->own_page_shown()) {
        m_recovery->try_now();
      } else if (shortcut == Shortcut::Reload) {
        webkit_web_view_reload(m_view.get());
      } else {
        webkit_web_view_reload_bypass_cache(m_view.get());
      }
      break;
    case Shortcut::ZoomIn:
    case Shortcut::ZoomOut:
      step_zoom(shortcut == Shortcut::ZoomIn ? ZoomDirection::In : ZoomDirection::Out);
      break;
    case Shortcut::ZoomReset:
      m_gtk.set_zoom(kDefaultZoom);
      break;
    case Shortcut::FullScreen:
      (void)set_fullscreen_impl((m_state & GDK_WINDOW_STATE_FULLSCREEN) == 0);
      break;
    case Shortcut::Close:
      // As the close button: the listeners decide (the last window hides). Not from inside the
      // key's own signal, since the window may go.
      run_later([weak = weak_from_this()] {
        if (auto w = weak.lock(); w && w->alive()) (void)w->close();
      });
      break;
    case Shortcut::Quit:
      m_gtk.exit(0);
      break;
    case Shortcut::Settings:
      // Outside the key's signal: the page in front changes.
      run_later([weak = weak_from_this()] {
        if (auto w = weak.lock(); w && w->alive()) w->open_settings_here();
      });
      break;
    case Shortcut::Find:
    case Shortcut::FindNext:
    case Shortcut::FindPrevious:
    case Shortcut::Print:
      // The client's page only: the own pages have nothing to find or print.
      if (m_recovery->own_page_shown() || settings_page_shown()) return false;
      if (shortcut == Shortcut::Find) {
        m_find_bar->open();
      } else if (shortcut == Shortcut::FindNext) {
        m_find_bar->find_next();
      } else if (shortcut == Shortcut::FindPrevious) {
        m_find_bar->find_previous();
      } else {
        // The dialog runs a loop of its own until it is answered: not inside the key's signal.
        run_later([weak = weak_from_this()] {
          if (auto w = weak.lock(); w && w->alive() && w->m_view)
            show_print_dialog(w->m_view.get(), w->native());
        });
      }
      break;
    case Shortcut::None:
      return false;
  }
  return true;
}

gboolean GtkWebWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  auto* w = static_cast<GtkWebWindow*>(self);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      w->step_zoom(ZoomDirection::In);
      break;
    case GDK_SCROLL_DOWN:
      w->step_zoom(ZoomDirection::Out);
      break;
    case GDK_SCROLL_SMOOTH:
      // Touchpads send many small deltas: one step per whole unit.
      w->m_scroll_zoom += event->delta_y;
      if (std::abs(w->m_scroll_zoom) >= 1.0) {
        w->step_zoom(w->m_scroll_zoom < 0 ? ZoomDirection::In : ZoomDirection::Out);
        w->m_scroll_zoom = 0;
      }
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean GtkWebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // The engine does not say which frame asks: frames of other origins can ask only where the
  // client's page delegated capture to them (the allow attribute), which makes it the client's
  // request, as a browser treats it. Any other page shown here is refused.
  return answer_media_request(w->native(), request, w->shows_client_page(), w->m_gtk.settings(),
                              w->m_gtk.config().product_name)
             ? TRUE
             : FALSE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWebWindow*>(self)->request_new_window(action);
  // No browser window opens: the page's window.open returns null, as for a blocked pop-up.
  return nullptr;
}

gboolean GtkWebWindow::on_user_input(GtkWidget*, GdkEvent* event, gpointer self) {
  // A button press is counted where the press is recorded (on_button_press).
  if (event->type == GDK_KEY_PRESS || event->type == GDK_TOUCH_BEGIN)
    ++static_cast<GtkWebWindow*>(self)->m_activation;
  return FALSE;
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                                       WebKitHitTestResult* hit, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // The menu's "Open Link" and "Open Link in New Window" reach the engine without a user gesture:
  // the link the user opened the menu on stands for it, with the activation of that click.
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  w->m_menu_link =
      link && *link ? std::optional(UserNavigation{link, w->m_activation}) : std::nullopt;
  w->offer_own_spelling_items(menu, event, hit);
  return FALSE;  // the engine's menu, with the program's own spelling items
}

bool GtkWebWindow::user_activated(WebKitNavigationAction* action, const char* uri,
                                  std::uint64_t& activation) {
  activation = m_activation;
  if (webkit_navigation_action_is_user_gesture(action)) return true;
  // Only until the user does something else in the view (keys in the menu go to the menu).
  if (!m_menu_link || m_menu_link->url != uri || m_menu_link->activation != m_activation)
    return false;
  activation = std::exchange(m_menu_link, std::nullopt)->activation;
  return true;
}

bool GtkWebWindow::took_as_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_get_mouse_button(action) != 2)
    return false;
  request_new_window(action);
  return true;
}

void GtkWebWindow::request_new_window(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !*uri) return;
  // The engine does not name the frame that asks, but the request carries the address it sends
  // as the referrer: the asking document's own (its origin at least), which no document can make
  // another origin's. A document can leave it out (noreferrer), and is then taken as unnamed.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  NewWindowRequest asked;
  asked.target_url = uri;
  if (referrer && *referrer) asked.requester = referrer;
  asked.user_gesture = user_activated(action, uri, asked.activation);
  asked.page_opened_windows = m_gtk.page_opened_windows();
  open_decided(uri, m_new_windows.new_window(asked));
}

void GtkWebWindow::note_user_navigation(WebKitNavigationAction* action) {
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  // A link the user clicked, or the context menu's "Open Link"; not a form (its data would be
  // lost on the way), a reload or a step in the history.
  if (type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && type != WEBKIT_NAVIGATION_TYPE_OTHER) return;
  if (webkit_navigation_action_is_redirect(action)) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !*uri || allowed(uri)) return;
  std::uint64_t activation = 0;
  if (!user_activated(action, uri, activation)) return;
  m_pending_user_navigation = UserNavigation{uri, activation};
}

void GtkWebWindow::navigation_refused(const std::string& url) {
  auto user = std::exchange(m_user_navigation, std::nullopt);
  RefusedNavigation refused;
  refused.target_url = url;
  // A redirect ends at another address than the one the user chose: only refused. The action
  // noted may also have been a frame's (the engine does not say which frame navigates), and the
  // top frame's load a script's that followed: then the address differs too, or the user has
  // done something else in between.
  refused.user_initiated = user && user->url == url && user->activation == m_activation;
  refused.activation = user ? user->activation : 0;
  open_decided(url, m_new_windows.refused_navigation(refused));
}

void GtkWebWindow::open_decided(const std::string& url, const NewWindowDecision& decision) {
  if (decision.notable) {
    log_info(kGtkLog, "{}", decision.reason);
  } else {
    log_debug(kGtkLog, "{}", decision.reason);
  }
  if (decision.action == NewWindowAction::Nothing || !m_on_new_window) return;
  // Outside the engine's signal: the handler may open windows or start programs.
  run_later([weak = weak_from_this(), url, action = decision.action] {
    if (auto w = weak.lock(); w && w->alive() && w->m_on_new_window)
      w->m_on_new_window(url, action);
  });
}

}  // namespace palomire

// What a client window does with the user's shortcuts and the page's requests beyond the bridge:
// reload, zoom, full screen, find, print, close and quit from the keyboard; camera, microphone and
// screen capture; new windows asked for by the page.
#include <cmath>

#include "config/config.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/gtk/media_requests.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

void GtkWebWindow::connect_request_signals() {
  // After the window's own handling, which hands the key to the page first: a key gets here
  // only when the page did not consume it (the engine sends unconsumed keys on).
  g_signal_connect_after(m_window.get(), "key-press-event", G_CALLBACK(&on_key_press), this);
  g_signal_connect(m_view.get(), "scroll-event", G_CALLBACK(&on_scroll), this);
  g_signal_connect(m_view.get(), "permission-request", G_CALLBACK(&on_permission_request), this);
  g_signal_connect(m_view.get(), "create", G_CALLBACK(&on_create), this);
}

bool GtkWebWindow::shows_client_page() const {
  return !m_shown_url.empty() && allowed(m_shown_url);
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
    case Shortcut::Find:
    case Shortcut::FindNext:
    case Shortcut::FindPrevious:
    case Shortcut::Print:
      // The client's page only: the own page has nothing to find or print.
      if (m_recovery->own_page_shown()) return false;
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
  return answer_media_request(w->native(), request, w->shows_client_page(), w->m_gtk.preferences(),
                              w->m_gtk.config().product_name)
             ? TRUE
             : FALSE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && *uri) w->request_new_window(uri);
  // No browser window opens: the page's window.open returns null, as for a blocked pop-up.
  return nullptr;
}

bool GtkWebWindow::took_as_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_get_mouse_button(action) != 2)
    return false;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && *uri) request_new_window(uri);
  return true;
}

void GtkWebWindow::request_new_window(const std::string& url) {
  if (!m_on_new_window) return;
  // Outside the engine's signal: the handler may open windows or start programs.
  run_later([weak = weak_from_this(), url] {
    if (auto w = weak.lock(); w && w->alive() && w->m_on_new_window) w->m_on_new_window(url);
  });
}

}  // namespace palomire

// GTK3 window + WebKitGTK view: window operations, the page's scripts and bridge transport, the
// navigation rule and downloads.
#include "shell/gtk/gtk_web_window.hpp"

#include <fmt/format.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/log.hpp"
#include "config/config.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/gtk/pixels.hpp"
#include "shell/gtk/web_engine.hpp"

namespace palomire {

namespace {

constexpr const char* kMessageHandler = "palomire";

std::string host_of(const char* url) {
  GOwned<GUri, g_uri_unref> uri(g_uri_parse(url, G_URI_FLAGS_NONE, nullptr));
  return uri && g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
}

// The time of the user's action that an X11 startup id carries ("..._TIME<server time>"), which
// the window manager compares with the user's latest interaction elsewhere.
guint32 time_of_startup_id(std::string_view id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return GDK_CURRENT_TIME;
  const std::string_view digits = id.substr(at + 5);
  guint32 time = GDK_CURRENT_TIME;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return error == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

}  // namespace

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(GtkApp& app,
                                                           const WindowOptions& options) {
  std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(app, options));
  if (auto r = window->build(options); !r) return std::unexpected(r.error());
  return window;
}

GtkWebWindow::GtkWebWindow(GtkApp& app, const WindowOptions& options)
    : Window(app, options.label),
      m_gtk(app),
      m_on_navigation(options.on_navigation),
      m_on_download_finished(options.on_download_finished),
      m_on_new_window(options.on_new_window),
      m_new_windows(app.config().client_base_url),
      m_icon(options.icon) {}

void GtkWebWindow::disconnect_signals() {
  for (gpointer object :
       {static_cast<gpointer>(m_window.get()), static_cast<gpointer>(m_view.get()),
        static_cast<gpointer>(m_content.get())})
    if (object) g_signal_handlers_disconnect_by_data(object, this);
}

void GtkWebWindow::release_native() {
  disconnect_signals();
  m_recovery.reset();
  m_find_bar.reset();
  m_own_page.reset();
  if (!m_native_gone && m_window) gtk_widget_destroy(m_window.get());
  m_native_gone = true;
  m_content.reset();
  m_view.reset();
  m_window.reset();
}

GtkWebWindow::~GtkWebWindow() {
  disconnect_signals();
  struct Leftovers {
    GtkWidget* window;
    WebKitWebView* view;
    WebKitUserContentManager* content;
    bool destroy;
    std::unique_ptr<LoadRecovery> recovery;
    std::unique_ptr<OwnPage> own_page;
    std::unique_ptr<FindBar> find_bar;
  };
  auto* left = new Leftovers{m_window.release(),   m_view.release(),      m_content.release(),
                             !m_native_gone,       std::move(m_recovery), std::move(m_own_page),
                             std::move(m_find_bar)};
  auto finish = [](gpointer data) -> gboolean {
    std::unique_ptr<Leftovers> l(static_cast<Leftovers*>(data));
    l->recovery.reset();
    l->find_bar.reset();
    l->own_page.reset();
    if (l->destroy && l->window) gtk_widget_destroy(l->window);
    if (l->content) g_object_unref(l->content);
    if (l->view) g_object_unref(l->view);
    if (l->window) g_object_unref(l->window);
    return G_SOURCE_REMOVE;
  };
  // GTK objects are the main thread's; the last owner of a window may be another thread.
  if (m_gtk.on_main_thread()) {
    finish(left);
  } else {
    g_idle_add(finish, left);
  }
}

Result<void> GtkWebWindow::build(const WindowOptions& options) {
  WebEngine& engine = m_gtk.engine();
  m_context = engine.context_for(options.data_folder);

  // The bridge first, then the services' scripts, then the window's own: top frame only, before
  // any script of the page, in every new document.
  m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& source : options.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);
  }
  // Every frame can post to this handler, and the engine does not say which one did: the
  // request's invoke key, which only our top-frame script holds, is what tells them apart.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          m_content.get(), kMessageHandler, nullptr))
    return fail("cannot register the bridge's script message handler");
  engine.watch_for_typing(m_content.get());

  const bool autoplay =
      std::ranges::find(options.browser_args, kAutoplayArgument) != options.browser_args.end();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", engine.acceleration_policy(), nullptr);
  engine.apply_page_settings(settings);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                            "user-content-manager", m_content.get(), "settings",
                                            settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  m_view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  m_window = GObjectPtr<GtkWidget>::retain(window);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  // GTK sizes are logical: the monitor's scale applies by itself.
  gtk_window_set_default_size(
      GTK_WINDOW(window), std::max(1, static_cast<int>(std::lround(options.inner_size.width))),
      std::max(1, static_cast<int>(std::lround(options.inner_size.height))));
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(options.min_inner_size->width));
    geometry.min_height = static_cast<int>(std::lround(options.min_inner_size->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  apply_window_icon();
  webkit_web_view_set_zoom_level(m_view.get(), m_gtk.settings().zoom());
  gtk_widget_show(view);
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  m_own_page = std::make_unique<OwnPage>(
      view, m_context, engine.acceleration_policy(), m_gtk.config().product_name,
      [weak] {
        if (auto w = weak.lock(); w && w->m_recovery) w->m_recovery->try_now();
      },
      &m_gtk.appearance(),
      [weak](const std::string& uri) {
        if (auto w = weak.lock(); w && w->alive()) w->m_gtk.settings_page_action(w->label(), uri);
      });
  LoadRecovery::Hooks hooks;
  hooks.load = [weak](const std::string& url) {
    if (auto w = weak.lock(); w && !w->m_native_gone) w->start_load(url);
  };
  hooks.reload = [weak] {
    if (auto w = weak.lock(); w && !w->m_native_gone) webkit_web_view_reload(w->view());
  };
  m_recovery = std::make_unique<LoadRecovery>(*m_own_page, label(), std::move(hooks));
  m_find_bar = std::make_unique<FindBar>(m_view.get(), m_own_page->widget());
  gtk_container_add(GTK_CONTAINER(window), m_find_bar->widget());
  connect_signals();

  // The rule and the handlers are attached: now the page may load, before the window shows.
  start_load(options.url);
  if (options.visible) gtk_widget_show(window);
  return ok();
}

void GtkWebWindow::connect_signals() {
  GtkWidget* window = m_window.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(&on_configure), this);
  // Moved to a screen of another scale: the icon again at the new one.
  g_signal_connect(window, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkWebWindow*>(self)->apply_window_icon();
                   }),
                   this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&on_window_state), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&on_focus_out), this);
  WebKitWebView* view = m_view.get();
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button_press), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(&on_uri_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_error), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  g_signal_connect(m_content.get(), "script-message-with-reply-received::palomire",
                   G_CALLBACK(&on_script_message), this);
  connect_request_signals();
}

void GtkWebWindow::start_load(const std::string& url) {
  m_requested_url = url;
  m_gtk.engine().before_load(m_context, url);
  webkit_web_view_load_uri(m_view.get(), url.c_str());
}

bool GtkWebWindow::allowed(const std::string& url) const {
  return !m_on_navigation || m_on_navigation(NavigationRequest{url});
}

bool GtkWebWindow::on_wayland() const {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(m_window.get()));
#else
  return false;
#endif
}

int GtkWebWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(m_window.get())); }

void GtkWebWindow::clear_attention() {
  gtk_window_set_urgency_hint(native(), FALSE);
  m_gtk.set_attention(false);
}

void GtkWebWindow::download_finished(const std::string& url, bool success) {
  if (m_on_download_finished) m_on_download_finished(url, success);
}

void GtkWebWindow::show_settings_page(const std::string& html) {
  if (!m_own_page) return;
  if (html.empty()) {
    m_own_page->close_settings();
  } else {
    m_own_page->show_settings(html);
  }
}

void GtkWebWindow::open_settings_here() {
  m_gtk.settings_page_action(label(), std::string(kOpenSettingsUri));
}

void GtkWebWindow::bring_forward() {
  (void)unminimize_impl();
  (void)show_impl();
  (void)set_focus_impl();
}

// ---- signals ------------------------------------------------------------------------------------

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  auto keep = w->weak_from_this().lock();
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  // Kept (TRUE) when a listener prevented the close; otherwise GTK destroys the window.
  return w->m_gtk.dispatch_window_event(w->label(), event) ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // The registry may hold the last reference: keep this object until the handler is done.
  auto keep = w->weak_from_this().lock();
  w->m_native_gone = true;
  w->m_gtk.window_destroyed(w->label());
}

// The size and place the program gives (a remembered state) cannot count the window manager's
// title bar and borders until the window has them: the whole frame is then kept within the work
// area of the monitor, the place moved in and the size shrunk as needed.
void GtkWebWindow::apply_asked_geometry() {
  GtkWidget* widget = m_window.get();
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!m_frame_border || !gdk_window) {
    if (m_asked_size) gtk_window_resize(native(), m_asked_size->first, m_asked_size->second);
    if (m_asked_position)
      gtk_window_move(native(), m_asked_position->first, m_asked_position->second);
    return;
  }
  const auto asked_size = std::exchange(m_asked_size, std::nullopt);
  const auto asked_position = std::exchange(m_asked_position, std::nullopt);
  if (m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  std::pair<int, int> size;
  gtk_window_get_size(native(), &size.first, &size.second);
  const auto [x, y] = asked_position.value_or(std::pair{frame.x, frame.y});
  const auto [width, height] = asked_size.value_or(size);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = asked_position ? gdk_display_get_monitor_at_point(display, x, y)
                                       : gdk_display_get_monitor_at_window(display, gdk_window);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int frame_width = std::min(width + m_frame_border->first, area.width);
  const int frame_height = std::min(height + m_frame_border->second, area.height);
  const std::pair fitted_size{std::max(1, frame_width - m_frame_border->first),
                              std::max(1, frame_height - m_frame_border->second)};
  const std::pair fitted_position{std::clamp(x, area.x, area.x + area.width - frame_width),
                                  std::clamp(y, area.y, area.y + area.height - frame_height)};
  if (asked_size || fitted_size != size)
    gtk_window_resize(native(), fitted_size.first, fitted_size.second);
  if (asked_position || fitted_position != std::pair{frame.x, frame.y})
    gtk_window_move(native(), fitted_position.first, fitted_position.second);
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!w->m_frame_border && gtk_widget_get_mapped(w->m_window.get())) {
    // A decorated window is framed once the window manager has taken it.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(w->m_window.get()), &frame);
    if (!gtk_window_get_decorated(w->native()) || frame.width != event->width ||
        frame.height != event->height) {
      w->m_frame_border = std::pair{frame.width - event->width, frame.height - event->height};
      w->apply_asked_geometry();
    }
  }
  const int s = w->scale();
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(w->native(), &x, &y);
  const PhysicalPosition position{x * s, y * s};
  const PhysicalSize size{static_cast<std::uint32_t>(std::max(0, event->width * s)),
                          static_cast<std::uint32_t>(std::max(0, event->height * s))};
  const std::string label = w->label();
  GtkApp& app = w->m_gtk;
  const bool moved = position != w->m_last_position;
  const bool resized = size != w->m_last_size;
  w->m_last_position = position;
  w->m_last_size = size;
  // Listeners may destroy the window: nothing of `w` is used after the first dispatch. On Wayland
  // a window never learns where it is (GTK reports 0, 0): it has not moved as far as anyone knows.
  if (moved && !w->on_wayland()) {
    WindowEvent e;
    e.kind = WindowEventKind::Moved;
    e.position = position;
    app.dispatch_window_event(label, e);
  }
  if (resized) {
    WindowEvent e;
    e.kind = WindowEventKind::Resized;
    e.size = size;
    app.dispatch_window_event(label, e);
  }
  return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWebWindow*>(self)->m_state = event->new_window_state;
  return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->clear_attention();
  WindowEvent e;
  e.kind = WindowEventKind::Focused;
  w->m_gtk.dispatch_window_event(w->label(), e);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  WindowEvent e;
  e.kind = WindowEventKind::Unfocused;
  w->m_gtk.dispatch_window_event(w->label(), e);
  return FALSE;
}

gboolean GtkWebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    w->m_last_press = Press{event->button, static_cast<gint>(event->x_root),
                            static_cast<gint>(event->y_root), event->time};
    ++w->m_activation;
  }
  return FALSE;
}

// The navigation rule. The engine cannot tell a main-frame navigation from a frame's when it
// asks about the action, and frames are not subject to the rule; so every action goes ahead to
// the response of its main resource, where the engine does know the main frame and where
// redirects have been followed: a page the rule refuses is stopped there, before it commits, and
// the page that was shown stays.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (w->took_as_new_window(action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Nothing is refused here: this may be a frame's navigation.
      w->note_user_navigation(action);
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return FALSE;
      const char* uri = webkit_uri_response_get_uri(
          webkit_response_policy_decision_get_response(response_decision));
      if (uri && w->allowed(uri)) return FALSE;  // the engine's default: show it or download it
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    default:
      // No handler for new browser windows: the engine's default (none opens).
      return FALSE;
  }
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    // The top frame's load starts right after the action it follows was let go ahead (the view's
    // address still names the page shown): the user's navigation, if that was one. Whether it
    // is, is known when it is refused (navigation_refused compares the addresses).
    w->m_user_navigation = std::exchange(w->m_pending_user_navigation, std::nullopt);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  // The view's load events are the top frame's; the old page's listeners end with it.
  if (event == WEBKIT_LOAD_COMMITTED) w->m_gtk.page_document_committed(w->label());
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  if (event == WEBKIT_LOAD_COMMITTED && !w->allowed(uri)) {
    // Documents that load without a response (about:) are seen only once they commit: go back
    // to the page that was shown (from the page cache, as it was).
    run_later([weak = w->weak_from_this()] {
      auto window = weak.lock();
      if (!window || window->m_native_gone) return;
      if (webkit_web_view_can_go_back(window->view())) {
        webkit_web_view_go_back(window->view());
      } else {
        window->start_load(window->m_shown_url.empty() ? window->m_requested_url
                                                       : window->m_shown_url);
      }
    });
    return;
  }
  if (!w->allowed(uri)) return;
  w->m_shown_url = uri;
  if (event == WEBKIT_LOAD_COMMITTED) w->m_recovery->page_committed();
}

void GtkWebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // While a load is under way the engine's URI is the address being loaded; only a change
  // outside a load (history.pushState, a fragment) is a change of the page shown.
  if (webkit_web_view_is_loading(w->view())) return;
  if (const char* uri = webkit_web_view_get_uri(w->view()); uri && w->allowed(uri))
    w->m_shown_url = uri;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                      GError* error, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!uri) return FALSE;
  // A refused address, refused at its response or failed before it had one (no server, not TLS):
  // the engine would show its error page in place of the client's; the client's page stays
  // instead.
  if (!w->allowed(uri)) {
    w->navigation_refused(uri);
    return TRUE;
  }
  // The client's page did not load: the program's own page instead of the engine's error line.
  if (!w->m_recovery->load_failed(uri, error)) return FALSE;
  // The own page has nothing of the client's to find.
  if (w->m_find_bar) w->m_find_bar->close();
  return TRUE;
}

gboolean GtkWebWindow::on_tls_error(WebKitWebView* view, const char* uri,
                                    GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!w->m_gtk.engine().trust_if_vouched(w->m_context, host_of(uri), certificate)) {
    w->m_recovery->certificate_refused();
    return FALSE;
  }
  webkit_web_view_load_uri(view, uri);
  return TRUE;
}

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a bridge message is JSON text");
    return TRUE;
  }
  GText text(jsc_value_to_string(value));
  // The reply and the context its answer is made in. Most commands answer at once, before the
  // bridge returns: those use them as the engine lends them. An answer that comes later (once,
  // on this thread) finds them held from the moment the bridge returned. A request that is never
  // answered (a wrong key) resolves with undefined once they are released; the page's bridge
  // treats that as "no reply".
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool held = false;
    bool answered = false;
    Pending(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    void hold() {
      webkit_script_message_reply_ref(reply);
      g_object_ref(context);
      held = true;
    }
    ~Pending() {
      if (!held) return;
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
  const std::string& origin = w->m_shown_url.empty() ? w->m_requested_url : w->m_shown_url;
  w->m_gtk.receive_page_message(
      w->label(), origin, text.get(), [pending](const std::string& envelope) {
        JSCValue* answer = jsc_value_new_string(pending->context, envelope.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
        pending->answered = true;
      });
  if (!pending->answered && pending.use_count() > 1) pending->hold();
  return TRUE;
}

void GtkWebWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                guint, guint, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  GStrv uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  WindowEvent e;
  e.kind = WindowEventKind::FilesDropped;
  for (char** uri = uris; *uri; ++uri) {
    GText path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) e.paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  // The engine still handles the drop itself afterwards; this only tells the listeners.
  if (!e.paths.empty()) w->m_gtk.dispatch_window_event(w->label(), e);
}

gboolean GtkWebWindow::on_web_process_terminated(WebKitWebView*,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->m_recovery->process_ended(reason);
  if (w->m_recovery->own_page_shown() && w->m_find_bar) w->m_find_bar->close();
  return TRUE;
}

// ---- operations ---------------------------------------------------------------------------------

Result<void> GtkWebWindow::show_impl() {
  gtk_widget_show(m_window.get());
  return ok();
}

Result<void> GtkWebWindow::hide_impl() {
  gtk_widget_hide(m_window.get());
  return ok();
}

Result<void> GtkWebWindow::minimize_impl() {
  gtk_window_iconify(native());
  return ok();
}

Result<void> GtkWebWindow::unminimize_impl() {
  gtk_window_deiconify(native());
  // Asked for: a focus that follows in the same activation is for the restored window, before
  // the window manager has reported the change.
  m_state = GdkWindowState(m_state & ~GDK_WINDOW_STATE_ICONIFIED);
  return ok();
}

Result<void> GtkWebWindow::maximize_impl() {
  gtk_window_maximize(native());
  return ok();
}

Result<void> GtkWebWindow::unmaximize_impl() {
  gtk_window_unmaximize(native());
  return ok();
}

Result<void> GtkWebWindow::set_focus_impl() {
  // A token from a later launch or the tray host lets the desktop give us the focus.
  const std::string token = m_gtk.take_activation_token();
  // Focus only: showing and restoring are steps of their own that each caller asks for when it
  // wants them (gtk_window_present alone would do both). A hidden window stays hidden; a
  // minimised one stays minimised and asks for the user's attention instead.
  if (!gtk_widget_get_visible(m_window.get())) return ok();
  if ((m_state & GDK_WINDOW_STATE_ICONIFIED) != 0)
    return request_user_attention_impl(AttentionKind::Informational);
  // With no time GTK takes the user's last interaction with the program's windows.
  guint32 time = GDK_CURRENT_TIME;
  if (!token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GdkDisplay* display = gtk_widget_get_display(m_window.get());
        GDK_IS_WAYLAND_DISPLAY(display)) {
      // The focus below activates the window with this token (xdg-activation).
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else
#endif
    {
      // Also ends the desktop's launch feedback for this id.
      gtk_window_set_startup_id(native(), token.c_str());
      time = time_of_startup_id(token);
    }
  }
  // Visible and not minimised: this raises and focuses, nothing more.
  gtk_window_present_with_time(native(), time);
  return ok();
}

Result<void> GtkWebWindow::request_user_attention_impl(AttentionKind) {
  if (gtk_window_is_active(native())) return ok();
  gtk_window_set_urgency_hint(native(), TRUE);
  m_gtk.set_attention(true);
  return ok();
}

Result<void> GtkWebWindow::set_title_impl(const std::string& title) {
  gtk_window_set_title(native(), title.c_str());
  return ok();
}

Result<std::string> GtkWebWindow::title_impl() {
  const char* title = gtk_window_get_title(native());
  return std::string(title ? title : "");
}

Result<bool> GtkWebWindow::is_visible_impl() {
  return bool(gtk_widget_get_visible(m_window.get()));
}

Result<bool> GtkWebWindow::is_minimized_impl() {
  return (m_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWebWindow::is_maximized_impl() { return bool(gtk_window_is_maximized(native())); }

Result<bool> GtkWebWindow::is_fullscreen_impl() {
  return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<void> GtkWebWindow::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(native());
  } else {
    gtk_window_unfullscreen(native());
  }
  return ok();
}

Result<bool> GtkWebWindow::is_decorated_impl() { return bool(gtk_window_get_decorated(native())); }

Result<void> GtkWebWindow::set_decorations_impl(bool decorated) {
  gtk_window_set_decorated(native(), decorated);
  return ok();
}

Result<PhysicalSize> GtkWebWindow::inner_size_impl() {
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(native(), &width, &height);
  const int s = scale();
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * s)),
                      static_cast<std::uint32_t>(std::max(0, height * s))};
}

Result<void> GtkWebWindow::set_inner_size_impl(PhysicalSize size) {
  const int s = scale();
  // GTK's own limit on a window's side.
  auto side = [s](std::uint32_t pixels) {
    return static_cast<int>(std::clamp<std::uint32_t>(pixels / s, 1, 32767));
  };
  m_asked_size = std::pair{side(size.width), side(size.height)};
  apply_asked_geometry();
  return ok();
}

Result<PhysicalPosition> GtkWebWindow::outer_position_impl() {
  if (on_wayland()) return fail("the compositor places windows: their position is not known");
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(native(), &x, &y);
  const int s = scale();
  return PhysicalPosition{x * s, y * s};
}

Result<void> GtkWebWindow::set_outer_position_impl(PhysicalPosition position) {
  // Where the compositor decides placement, a position is not ours to apply.
  if (on_wayland()) return ok();
  const int s = scale();
  m_asked_position = std::pair{position.x / s, position.y / s};
  apply_asked_geometry();
  return ok();
}

Result<double> GtkWebWindow::scale_factor_impl() { return double(scale()); }

Result<void> GtkWebWindow::destroy_impl() {
  if (!m_native_gone) gtk_widget_destroy(m_window.get());
  return ok();
}

void GtkWebWindow::set_overlay_icon_impl(const std::optional<Image>& image) {
  // No desktop here draws overlays on task-list entries: the overlay goes into the window's own
  // icon (_NET_WM_ICON), which X11 task lists show per window.
  m_overlay = image && image_is_valid(*image) ? image : std::nullopt;
  apply_window_icon();
}

void GtkWebWindow::apply_window_icon() {
  if (!m_icon || !image_is_valid(*m_icon)) {
    gtk_window_set_icon(native(), m_overlay ? to_pixbuf(*m_overlay).get() : nullptr);
    return;
  }
  // The icon at its own size and at the window's scale, the badge drawn into each at that size
  // (from the larger overlay picture), so that a scaled task list shows it sharp.
  GList* icons = nullptr;
  std::vector<int> factors = {1};
  if (scale() > 1) factors.push_back(scale());
  for (const int factor : factors) {
    const Image base = factor == 1 ? *m_icon
                                   : scaled(*m_icon, static_cast<int>(m_icon->width) * factor,
                                            static_cast<int>(m_icon->height) * factor);
    auto pixbuf = to_pixbuf(m_overlay ? draw_overlay(base, *m_overlay) : base);
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf.get()));
  }
  gtk_window_set_icon_list(native(), icons);
  g_list_free_full(icons, g_object_unref);
}

void GtkWebWindow::set_badge_count_impl(std::int64_t count) {
  // Docks show one count per program, next to its launcher.
  m_gtk.set_launcher_count(count);
}

Result<void> GtkWebWindow::start_dragging_impl() {
  if (!gtk_widget_get_realized(m_window.get())) return fail("the window is not shown");
  if (m_last_press) {
    gtk_window_begin_move_drag(native(), static_cast<gint>(m_last_press->button),
                               m_last_press->root_x, m_last_press->root_y, m_last_press->time);
    return ok();
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window.get()));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag the window with");
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(native(), 1, x, y, GDK_CURRENT_TIME);
  return ok();
}

Result<std::string> GtkWebWindow::url_impl() {
  return m_shown_url.empty() ? m_requested_url : m_shown_url;
}

Result<void> GtkWebWindow::navigate_impl(const std::string& url) {
  // A refused address is simply not loaded, as the rule says for any navigation.
  if (!allowed(url)) return ok();
  start_load(url);
  return ok();
}

Result<void> GtkWebWindow::post_to_page_impl(const std::string& message_json) {
  std::string script;
  script.reserve(message_json.size() + 80);
  script.append("window.__palomireBridge && window.__palomireBridge.receive(");
  script.append(message_json);
  script.append(")");
  webkit_web_view_evaluate_javascript(m_view.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return ok();
}

}  // namespace palomire

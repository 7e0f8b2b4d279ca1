// The settings page on the GTK back-end: shown in front of a client window's pages, its changes
// applied to the engine (zoom, spelling, proxy) and the desktop (autostart entry, keyring) at once.
#include <fmt/format.h>

#include <memory>

#include "base/log.hpp"
#include "base/url.hpp"
#include "config/config.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "shell/gtk/secret_store.hpp"
#include "shell/settings.hpp"

namespace palomire {

namespace {

// How long the proxy test waits for the client's address.
constexpr guint kTestSeconds = 20;

// An address that cannot be parsed, or one without a host, gives an empty string. The host belongs
// to the parsed GUri, so it is copied into the returned string before `uri` releases it; a pointer
// handed out instead would dangle.
std::string host_of(const char* url) {
  GOwned<GUri, g_uri_unref> uri(g_uri_parse(url, G_URI_FLAGS_NONE, nullptr));
  return uri && g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
}

}  // namespace

// With several windows open, the first one in windows() gets the page. The window is brought
// forward before the page is rendered into it, and having no window at all is an error for the
// caller, not a reason to open one.
Result<void> GtkApp::show_settings_impl() {
  auto all = windows();
  if (all.empty()) return fail("no window to show the settings in");
  auto* window = static_cast<GtkWebWindow*>(all.front().get());
  window->bring_forward();
  render_settings(window->label(), {}, false);
  log_info(kSettingsLog, "the settings page is open in window {}", window->label());
  return ok();
}

// Gathers a fresh snapshot for each rendering, and also the base against which
// settings_page_action reads a submitted form. It mixes saved settings with live facts: the
// autostart entry, the tray, the dictionaries and the keyring flag.
SettingsPageState GtkApp::settings_page_state() {
  Settings& s = settings();
  SettingsPageState state;
  state.product_name = config().product_name;
  state.camera = s.media_answer("camera");
  state.microphone = s.media_answer("microphone");
  state.screen = s.media_answer("screen");
  state.zoom = s.zoom();
  // Three states: no value where there is no path for an autostart entry, otherwise on or off as
  // the entry itself says and not as a saved setting remembers it.
  state.start_at_login = autostart_entry_path(config().identifier).empty()
                             ? std::nullopt
                             : std::optional<bool>(autostart_enabled(config().identifier));
  // The tray is held weakly, so it may be gone by now; a tray that exists but is not shown counts
  // as unavailable too.
  auto tray = m_tray.lock();
  state.tray_available = tray && tray->shown();
  state.start_hidden = s.start_hidden();
  state.installed_languages = installed_dictionaries();
  state.chosen_languages = s.spelling_languages();
  state.locale_languages = locale_spelling_languages();
  state.proxy = s.proxy();
  const ProxySettings current = current_proxy_settings();
  // The page learns whether a password is set, not the password itself. It is looked up in the
  // current proxy settings, which apply_settings and load_proxy_password publish, while the other
  // proxy fields come from the saved settings.
  state.password_set = !current.password.empty();
  state.secret_store = m_secret_store_available;
  return state;
}

// Builds the whole page anew from the current state, so anything the reader had in view must be
// passed in: `at` restores focus and scroll position, and `status` is the message to show.
void GtkApp::render_settings(const std::string& label, std::string status, bool is_error,
                             const PagePosition& at) {
  auto target = window(label);
  // The window is looked up by label each time because a proxy test may report long after it was
  // started; if the window has closed meanwhile, the result is dropped without an error.
  if (!target) return;
  SettingsPageState state = settings_page_state();
  state.focus = at.focus;
  state.scroll = at.scroll;
  // The look of the program's other own pages, light or dark as the desktop is.
  state.stylesheet = own_page_stylesheet();
  state.scheme = appearance().dark() ? "dark" : "light";
  state.status = std::move(status);
  state.status_is_error = is_error;
  static_cast<GtkWebWindow*>(target.get())->show_settings_page(settings_page_html(state));
}

// Takes the addresses the settings page sends: first the plain request to open it, then a form
// whose action is close, test or, for anything else, save. A form that does not parse is logged
// and changes nothing.
void GtkApp::settings_page_action(const std::string& label, const std::string& uri) {
  if (uri == kOpenSettingsUri) {
    render_settings(label, {}, false);
    log_info(kSettingsLog, "the settings page is open in window {}", label);
    return;
  }
  auto form = parse_settings_form(uri);
  if (!form) {
    log_warn(kSettingsLog, "the settings page sent what it cannot have: {}", form.error_text());
    return;
  }
  // Closing is handled before the form's fields are read, so changes not yet submitted are
  // discarded. Empty HTML is what takes the page away.
  if (form->action == "close") {
    if (auto target = window(label))
      static_cast<GtkWebWindow*>(target.get())->show_settings_page({});
    log_info(kSettingsLog, "the settings page is closed in window {}", label);
    return;
  }
  SettingsPageState position;
  read_page_position(*form, position);
  const PagePosition at{position.focus, position.scroll};
  const SettingsUpdate update = read_settings_form(*form, settings_page_state());
  // Applied before the error is looked at, so whatever the update carries takes effect even when
  // another field was refused. It also has to come before the test, which loads through the proxy
  // set here.
  apply_settings(update);
  if (!update.error.empty()) {
    render_settings(label, update.error, true, at);
    return;
  }
  if (form->action == "test") {
    test_proxy(label, at);
    return;
  }
  render_settings(label, std::string(settings_text(SettingsText::Saved)), false, at);
}

// Each optional part of the update that has no value leaves that setting alone. The settings are
// stored first, then the running parts are brought into line with them.
void GtkApp::apply_settings(const SettingsUpdate& update) {
  Settings& s = settings();
  // Taken before anything is published, since the password kept from the earlier proxy is needed
  // further down and publish_proxy_settings replaces it.
  const ProxySettings before = current_proxy_settings();
  store_settings_update(s, update);
  for (const auto& [kind, answer] : update.media)
    log_info(kSettingsLog, "{} answer: {}", kind, !answer ? "ask" : *answer ? "allow" : "deny");
  if (update.zoom) set_zoom(*update.zoom);
  if (update.languages) {
    // Read back from the settings after storing, so the engine gets the list as it was kept. An
    // empty list stands for the locale's languages, as the log line says.
    const std::vector<std::string> languages = s.spelling_languages();
    engine().set_spelling_languages(languages);
    std::string names;
    for (const std::string& language : languages) names += (names.empty() ? "" : ", ") + language;
    log_info(kSettingsLog, "spelling languages: {}", names.empty() ? "the locale's" : names);
  }
  if (update.start_at_login) {
    // The program file as it was at start (what a restart runs too).
    if (auto r = set_autostart(config().identifier, config().product_name, m_executable,
                               *update.start_at_login);
        !r) {
      // A failure here does not stop the remaining changes. The page rendered afterwards asks
      // autostart_enabled again and so shows what the desktop really has.
      log_warn(kSettingsLog, "start at login not changed: {}", r.error_text());
    } else {
      log_info(kSettingsLog, "start at login: {}", *update.start_at_login ? "on" : "off");
    }
  }
  if (update.proxy) {
    ProxySettings proxy = *update.proxy;
    // The password typed in, else the one kept for the same proxy and user.
    const bool same_account = before.host == proxy.host && before.user == proxy.user;
    // A typed password wins, even an empty one. Without one, changing only the mode keeps the
    // earlier password, while changing the user from "a" to "b" gives an empty one, so that one
    // account's password is not sent for another.
    proxy.password = update.password ? *update.password : same_account ? before.password : "";
    publish_proxy_settings(proxy);
    engine().set_proxy(proxy);
    log_info(kSettingsLog, "proxy: {}",
             proxy.mode == ProxyMode::System ? std::string("the desktop's")
             : proxy.mode == ProxyMode::None ? std::string("none")
                                             : manual_proxy_url(proxy));
    // The keyring entry is stored under host and user, so a password without a user is not stored
    // there; it stays in the published settings only.
    if (update.password && !proxy.user.empty()) {
      store_proxy_password(
          proxy.host, proxy.user, *update.password, [this](const SecretAnswer& answer) {
            // The answer also refreshes what the page says about the keyring, from its next
            // rendering on.
            m_secret_store_available = answer.store_available;
            if (!answer.store_available)
              log_info(kSettingsLog,
                       "no keyring: the proxy's password is kept until the program ends");
          });
    }
  }
}

// Brings the password back from the keyring for the saved proxy. The answer comes through a
// callback, which must cope with settings that were changed in the meantime.
void GtkApp::load_proxy_password() {
  // Also without a password to look for: the answer tells whether the desktop has a keyring.
  const ProxySettings proxy = settings().proxy();
  // `proxy` is captured by value: it records which account was asked about, for comparison with
  // the settings in force when the answer arrives.
  lookup_proxy_password(proxy.host, proxy.user, [this, proxy](const SecretAnswer& answer) {
    // Set before the early returns, because the keyring's presence matters even when no password
    // was found or no manual proxy is in use.
    m_secret_store_available = answer.store_available;
    if (!answer.password || proxy.mode != ProxyMode::Manual || proxy.user.empty()) return;
    ProxySettings now = current_proxy_settings();
    // An answer for another host or user is out of date, and a password already present, such as
    // one typed in meanwhile, takes precedence over the stored one.
    if (now.host != proxy.host || now.user != proxy.user || !now.password.empty()) return;
    now.password = *answer.password;
    publish_proxy_settings(now);
    // The engine may not exist yet when the answer arrives; the password is then in the published
    // settings all the same.
    if (m_engine) m_engine->set_proxy(now);
  });
}

// The client's address loaded in a view of its own (not shown), in the client's context, so
// through the proxy the pages use now; the page says what came of it.
void GtkApp::test_proxy(const std::string& label, const PagePosition& at) {
  auto target = window(label);
  if (!target) return;
  auto* client = static_cast<GtkWebWindow*>(target.get());
  // One running test, allocated on the heap because its signals and timer outlive test_proxy. It
  // owns its view, and finish() arranges for its deletion.
  struct Test {
    GtkApp* app;
    std::string label;
    PagePosition at;
    GObjectPtr<WebKitWebView> view;
    guint timer = 0;
    bool done = false;
    // The handlers carry a bare pointer to this object. They are disconnected before the member
    // `view` drops its reference, so a signal from a view that lives on elsewhere cannot reach
    // freed memory.
    ~Test() {
      if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    }
    void finish(const std::string& status, bool is_error) {
      // The first outcome counts. Stopping the load below can itself raise a failure signal, and a
      // failed load is followed by a finished one; without this check they would report again and
      // queue a second deletion.
      if (done) return;
      done = true;
      if (timer) g_source_remove(timer);
      timer = 0;
      log_info(kSettingsLog, "proxy test: {}", status);
      app->render_settings(label, status, is_error, at);
      webkit_web_view_stop_loading(view.get());
      // The view goes after this signal has returned.
      g_idle_add(
          [](gpointer data) -> gboolean {
            delete static_cast<Test*>(data);
            return G_SOURCE_REMOVE;
          },
          this);
    }
  };
  auto* test = new Test{this, label, at, {}};
  // Sharing the client's web context is what makes the load use the client's proxy. The new widget
  // has a floating reference, which is sunk so that `test->view` becomes its owner.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_view_get_context(client->view()), nullptr));
  test->view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  // Only the client's address itself: nothing it links to loads, no script runs.
  WebKitSettings* view_settings = webkit_web_view_get_settings(test->view.get());
  webkit_settings_set_enable_javascript(view_settings, FALSE);
  webkit_settings_set_auto_load_images(view_settings, FALSE);
  const std::string url = config().client_base_url.href();
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        // The signal also comes when a load starts, is redirected or is committed; the status is
        // read at the end.
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* t = static_cast<Test*>(data);
        WebKitWebResource* resource = webkit_web_view_get_main_resource(v);
        WebKitURIResponse* response =
            resource ? webkit_web_resource_get_response(resource) : nullptr;
        // Without a response the status is 0, which is marked as an error like 400 and above: 200
        // passes, 404 and 0 do not.
        const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
        const std::string what = fmt::format("HTTP {}", status);
        t->finish(fmt::format(fmt::runtime(settings_text(SettingsText::TestWorked)), what),
                  status == 0 || status >= 400);
      }),
      test);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError* error,
                                  gpointer data) -> gboolean {
                     auto* t = static_cast<Test*>(data);
                     t->finish(fmt::format(fmt::runtime(settings_text(SettingsText::TestFailed)),
                                           error ? error->message : "unknown error"),
                               true);
                     // TRUE stops further handling, so WebKit does not load an error page into the
                     // view.
                     return TRUE;
                   }),
                   test);
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView* v, const char* uri, GTlsCertificate* certificate,
                                  GTlsCertificateFlags, gpointer data) -> gboolean {
                     auto* t = static_cast<Test*>(data);
                     // A test build's own authority vouches for its server, as for the pages.
                     const std::string host = host_of(uri);
                     // Where the engine vouches for the certificate, the same address is loaded
                     // again in this view, and the test goes on under the timer already running.
                     // Without a host there is nothing to vouch for, and the test fails.
                     if (!host.empty() && t->app->engine().trust_if_vouched(
                                              webkit_web_view_get_context(v), host, certificate)) {
                       webkit_web_view_load_uri(v, uri);
                       return TRUE;
                     }
                     t->finish(fmt::format(fmt::runtime(settings_text(SettingsText::TestFailed)),
                                           "the server's certificate is not trusted"),
                               true);
                     return TRUE;
                   }),
                   test);
  // One limit for the whole test, including a repeated load after a certificate error.
  test->timer = g_timeout_add_seconds(
      kTestSeconds,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Test*>(data);
        // Cleared before finish(), which would otherwise remove the source while it is running;
        // G_SOURCE_REMOVE ends it instead.
        t->timer = 0;
        t->finish(fmt::format(fmt::runtime(settings_text(SettingsText::TestFailed)),
                              fmt::format("no answer within {} s", kTestSeconds)),
                  true);
        return G_SOURCE_REMOVE;
      },
      test);
  // The load starts last, once the handlers and the timer are in place, so that no outcome can be
  // missed.
  engine().before_load(webkit_web_view_get_context(client->view()), url);
  webkit_web_view_load_uri(test->view.get(), url.c_str());
  log_info(kSettingsLog, "proxy test: loading {}", url);
}

}  // namespace palomire

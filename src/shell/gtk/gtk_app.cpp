// The GTK application: event loop, windows, tray, launcher entry, notifications, opening links.
#include "shell/gtk/gtk_app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>

#include "base/file_names.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/translation.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "shell/gtk/appearance.hpp"
#include "shell/gtk/desktop_notifier.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "shell/gtk/launcher_entry.hpp"

namespace palomire {

namespace {

std::string own_executable() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The engine writes a download into "<file>.wkdownload" beside the file and renames it to the
// file at the end; an intermediate name that is taken is renamed to "<file>.wkdownload~" first
// (replacing what has that name). Names the engine's own temporary files take are random and made
// exclusively.
constexpr std::string_view kEngineCompanions[] = {".wkdownload", ".wkdownload~"};

// Where downloads go: the desktop's download folder; where none is configured, ~/Downloads when
// it is there (as browsers do), else the home folder.
std::filesystem::path download_folder() {
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return configured;
  std::filesystem::path home = g_get_home_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(home / "Downloads", ec)) return home / "Downloads";
  return home;
}

// The engine's own choice of a download's file fails when the name is taken, and its clean-up
// after the failure then deletes the file that was there: the user's. The file is made here
// instead, exclusively, under the first name of the download folder for which the file and the
// engine's intermediate files are free, short enough that their names are valid too.
gboolean decide_download_destination(WebKitDownload* download, const char* suggested, gpointer) {
  auto path = create_unused_file(download_folder(), download_file_name(suggested ? suggested : ""),
                                 kEngineCompanions);
  if (!path) {
    log_warn(kGtkLog, "download not saved: {}", path.error_text());
    webkit_download_cancel(download);
    return TRUE;
  }
  GErrorPtr error;
  GText uri(g_filename_to_uri(path->c_str(), nullptr, error.out()));
  if (!uri) {
    log_warn(kGtkLog, "download not saved: {}: {}", path->string(), error_message(error));
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);  // the empty file made just above
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file is ours now; the engine writes the download into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

std::string display_problem() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set (Palomire needs a "
           "graphical session)";
  return fmt::format("cannot open the display {}", wayland && *wayland ? wayland : x11);
}

}  // namespace

Result<std::unique_ptr<App>> create_app() {
  // Here, before any other thread exists: what changes the process's environment and locale.
  // The toolkit itself starts with the first window (start_toolkit), so that a second launch,
  // which only hands its command line over, never connects to the display.
  g_set_prgname(kDesktopId);
  route_glib_log_to_program_log();
  prepare_engine_environment();
  // GTK 3 takes the token for the first window from DESKTOP_STARTUP_ID (and removes it, so that
  // programs we start do not reuse it), on Wayland too, where launchers name it
  // XDG_ACTIVATION_TOKEN: the first window's showing completes the launch either way.
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) {
    if (std::getenv("DESKTOP_STARTUP_ID") == nullptr) setenv("DESKTOP_STARTUP_ID", token, 1);
    unsetenv("XDG_ACTIVATION_TOKEN");
  }
  std::setlocale(LC_ALL, "");
  gtk_disable_setlocale();
  start_translations();
  return std::unique_ptr<App>(new GtkApp());
}

Result<void> GtkApp::start_toolkit() {
  if (m_toolkit) return *m_toolkit;
  // Checked before GTK starts: without a bus address GIO would launch a bus of its own.
  if (auto bus = check_session_bus_address(); !bus) {
    m_toolkit = fail(bus.error_text());
  } else if (!gtk_init_check(nullptr, nullptr)) {
    m_toolkit = fail(display_problem());
  } else {
    // The program name is the X11 instance name and the Wayland app id; GTK's start-up resets
    // the class, so it is set again afterwards.
    gdk_set_program_class(kDesktopId);
    m_toolkit = ok();
  }
  return *m_toolkit;
}

GtkApp::GtkApp() : m_executable(own_executable()) {
  set_main_thread();
  // The end of a session, `kill` and the service manager ask with SIGTERM; a terminal with SIGINT
  // or SIGHUP. Each ends the program as Quit does, so that the window state and the web engine's
  // data are written out instead of being lost with the process.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    m_signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer self) -> gboolean {
          auto* app = static_cast<GtkApp*>(self);
          if (!app->exit_requested()) log_info(kGtkLog, "asked to end by a signal");
          app->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this, nullptr));
  }
}

GtkApp::~GtkApp() {
  for (guint source : m_signal_sources) g_source_remove(source);
  if (m_wake_pending.load()) {
    if (GSource* source = g_main_context_find_source_by_user_data(nullptr, this))
      g_source_destroy(source);
  }
  m_bus.flush();
}

WebEngine& GtkApp::engine() {
  if (!m_engine) {
    WebEngine::Options options;
    options.identifier = config().identifier;
    options.test_ca_path = config().test_ca_path;
    // Test builds capture from the engine's made-up camera, microphone and screen.
    options.mock_capture_devices = !config().test_ca_path.empty();
    options.trusted_host = config().client_base_url.host();
    m_engine = std::make_unique<WebEngine>(std::move(options));
    // The user's spelling languages and proxy before the first page loads.
    m_engine->set_spelling_languages(settings().spelling_languages());
    m_engine->set_proxy(current_proxy_settings());
    load_proxy_password();
    m_engine->on_download([this](WebKitDownload* download) { on_download(download); });
  }
  return *m_engine;
}

Appearance& GtkApp::appearance() {
  if (!m_appearance) m_appearance = new Appearance(&m_bus);
  return *m_appearance;
}

void GtkApp::set_zoom(double level) {
  settings().set_zoom(level);
  const double kept = settings().zoom();
  for (auto& w : windows()) static_cast<GtkWebWindow*>(w.get())->set_zoom(kept);
}

// ---- loop ---------------------------------------------------------------------------------------

void GtkApp::wake_main_impl() {
  // One pending wake is enough: the drain takes everything queued up to then.
  if (m_wake_pending.exchange(true)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        app->m_wake_pending = false;
        app->drain_main_queue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::run_loop_impl() {
  while (!m_quit.load()) g_main_context_iteration(nullptr, TRUE);
}

void GtkApp::quit_loop_impl() {
  m_quit = true;
  g_main_context_wakeup(nullptr);
}

void GtkApp::shutdown_impl() {
  // The engine keeps recent cookie and storage writes in its network process until that process
  // ends in order: the pages go first, then the contexts, then the program waits for the engine.
  retire_windows();
  for (auto& w : windows()) static_cast<GtkWebWindow*>(w.get())->release_native();
  m_words.reset();  // the words ignored in this run leave the lists
  if (m_engine) {
    m_engine->shutdown();
    m_engine.reset();
  }
}

void GtkApp::restart_impl() {
  m_bus.flush();
  std::vector<std::string> args = arguments();
  if (args.empty()) args.push_back(m_executable);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The file on disk, which an update may have replaced (not /proc/self/exe, the old one).
  const std::string program = m_executable.empty() ? args.front() : m_executable;
  execv(program.c_str(), argv.data());
  log_error(kGtkLog, "cannot start {} again: {}", program, g_strerror(errno));
}

// ---- windows ------------------------------------------------------------------------------------

Result<std::shared_ptr<Window>> GtkApp::create_window_impl(const WindowOptions& options) {
  if (auto r = start_toolkit(); !r) return std::unexpected(r.error());
  auto window = GtkWebWindow::create(*this, options);
  if (!window) return std::unexpected(window.error());
  // The page is loading: now the desktop services, which may have to wait for the bus.
  start_desktop_services();
  return std::shared_ptr<Window>(*window);
}

GtkWebWindow* GtkApp::window_of_view(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& w : windows()) {
    auto* gw = static_cast<GtkWebWindow*>(w.get());
    if (gw->view() == view) return gw;
  }
  return nullptr;
}

void GtkApp::bring_forward(const std::string& label) {
  std::shared_ptr<Window> target = label.empty() ? nullptr : window(label);
  if (!target) {
    auto all = windows();
    if (all.empty()) return;
    target = all.front();
  }
  static_cast<GtkWebWindow*>(target.get())->bring_forward();
}

Result<std::vector<Monitor>> GtkApp::monitors_impl() {
  if (auto r = start_toolkit(); !r) return std::unexpected(r.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model && *model ? model : fmt::format("monitor-{}", i);
    // GDK reports logical pixels.
    m.position = {area.x * scale, area.y * scale};
    m.size = {static_cast<std::uint32_t>(area.width * scale),
              static_cast<std::uint32_t>(area.height * scale)};
    m.scale_factor = scale;
    gdk_monitor_get_workarea(monitor, &area);
    m.work_position = {area.x * scale, area.y * scale};
    m.work_size = {static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale)};
    out.push_back(std::move(m));
  }
  return out;
}

// ---- downloads ----------------------------------------------------------------------------------

void GtkApp::on_download(WebKitDownload* download) {
  struct Watch {
    GtkApp* app;
    std::string label;
    bool failed = false;
  };
  GtkWebWindow* origin = window_of_view(webkit_download_get_web_view(download));
  auto* watch = new Watch{this, origin ? origin->label() : std::string()};
  g_object_set_data_full(G_OBJECT(download), "palomire-download", watch,
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_download_destination),
                   nullptr);
  g_signal_connect(
      download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer data) {
        static_cast<Watch*>(data)->failed = true;
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
        const char* destination = webkit_download_get_destination(d);
        log_warn(kGtkLog, "download of {} to {} failed: {}", abbreviated(uri ? uri : ""),
                 destination ? destination : "(no file chosen)",
                 error && error->message ? error->message : "(no reason given)");
      }),
      watch);
  // "finished" also follows a failure or a cancel.
  g_signal_connect(
      download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
        std::shared_ptr<Window> target = w->app->window(w->label);
        if (!target) {
          auto all = w->app->windows();
          if (!all.empty()) target = all.front();
        }
        if (target)
          static_cast<GtkWebWindow*>(target.get())->download_finished(uri ? uri : "", !w->failed);
      }),
      watch);
}

// ---- desktop services ---------------------------------------------------------------------------

void GtkApp::start_desktop_services() {
  if (m_desktop_services_started) return;
  m_desktop_services_started = true;
  m_bus.with_bus([this](GDBusConnection* bus) {
    if (!bus) return;
    if (auto entry = LauncherEntry::create(bus, kDesktopId)) {
      m_launcher = std::move(*entry);
      if (m_launcher_count != 0) m_launcher->set_count(m_launcher_count);
      if (m_attention) m_launcher->set_urgent(true);
    } else {
      log_warn(kGtkLog, "no launcher badge: {}", entry.error_text());
    }
    m_notifier = std::make_unique<DesktopNotifier>(
        bus, [this](const std::string& label) { bring_forward(label); });
  });
}

void GtkApp::set_launcher_count(std::int64_t count) {
  m_launcher_count = count;
  if (m_launcher) m_launcher->set_count(count);
}

void GtkApp::set_attention(bool attention) {
  if (m_attention == attention) return;
  m_attention = attention;
  if (m_launcher) m_launcher->set_urgent(attention);
  if (auto tray = m_tray.lock()) tray->set_needs_attention(attention);
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_impl(const TrayOptions& options) {
  if (auto r = start_toolkit(); !r) return std::unexpected(r.error());
  auto tray = std::make_shared<GtkTray>(*this, options);
  tray->start();
  m_tray = tray;
  return std::shared_ptr<TrayIcon>(tray);
}

Result<void> GtkApp::show_notification_impl(const NotificationRequest& request) {
  if (auto r = start_toolkit(); !r) return r;
  start_desktop_services();
  DesktopNotification n;
  n.app_name = config().product_name;
  n.title = request.title.empty() ? config().product_name : request.title;
  n.body = request.body;
  n.desktop_entry = kDesktopId;
  n.image = config().default_window_icon;
  n.silent = request.silent;
  n.tag = request.window_label.value_or("");
  m_bus.with_bus([this, n = std::move(n)](GDBusConnection* bus) {
    if (!bus || !m_notifier) {
      log_warn(kGtkLog, "notification not shown: no session bus");
      return;
    }
    m_notifier->notify(n, [](const Result<std::uint32_t>& id) {
      if (!id) log_warn(kGtkLog, "{}", id.error_text());
    });
  });
  return ok();
}

Result<void> GtkApp::open_with_default_handler_impl(const std::string& target) {
  if (auto r = start_toolkit(); !r) return r;
  std::string uri;
  if (target.starts_with('/')) {
    GErrorPtr error;
    GText file_uri(g_filename_to_uri(target.c_str(), nullptr, error.out()));
    if (!file_uri) return fail(fmt::format("cannot open {}: {}", target, error_message(error)));
    uri = file_uri.get();
  } else {
    GText scheme(g_uri_parse_scheme(target.c_str()));
    if (!scheme) return fail(fmt::format("cannot open {}: not a URL or an absolute path", target));
    if (std::string_view(scheme.get()) != "file") {
      auto handler =
          GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
      if (!handler)
        return fail(fmt::format("no application is set to open {} links", scheme.get()));
    }
    uri = target;
  }
  // A launch context gives the browser a startup id (so it may take the focus) and lets a failure
  // come back, which a plain "show URI" loses.
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> what(static_cast<std::string*>(data));
        GErrorPtr error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
          log_error(kGtkLog, "cannot open {}: {}", *what, error_message(error));
      },
      new std::string(uri));
  g_object_unref(context);
  return ok();
}

}  // namespace palomire

// Client windows: every window that shows the web client is made here.
#include "app/client_window.hpp"

#include <fmt/format.h>

#include "app/stores.hpp"
#include "app/tray/badge/apply_badge.hpp"
#include "base/fatal.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/url.hpp"
#include "config/config.hpp"
#include "services/opener/opener_service.hpp"

namespace palomire {

namespace {

constexpr std::string_view kLogTarget = "app_lib";

// The shell decided that a page's request for a new window, or the user's click on a link away
// from the client, opens something (main thread): a client window, or the address goes to the
// desktop's default handler under the same check as links the page asks to open. A hand-over that
// is refused or fails is logged.
void open_requested_window(App& app, const std::string& url, NewWindowAction action) {
  if (action == NewWindowAction::ClientWindow) {
    App* app_ptr = &app;
    app.spawn([app_ptr, url] {
      if (auto window = create_client_window(*app_ptr, url, ClientWindowCause::PageRequest);
          !window)
        log_warn(kLogTarget, "no window for {}: {}", url, window.error_text());
    });
    return;
  }
  if (action != NewWindowAction::Browser) return;
  auto* opener = app.service<OpenerService>();
  if (!opener) {
    log_warn(kLogTarget, "{} was not handed to the browser: no opener", url);
    return;
  }
  if (auto opened = opener->open(app, url); !opened)
    log_warn(kLogTarget, "{} was not handed to the browser: {}", url, opened.error_text());
}

std::string marker_script() {
  return fmt::format("window.__PALOMIRE_SHELL__ = {{ version: \"{}\" }};", kShellMarkerVersion);
}

}  // namespace

bool client_url_policy(std::string_view text, const Url& client_base_url) {
  auto url = Url::parse(text);
  if (!url) return false;
  if (url->scheme() != "http" && url->scheme() != "https") return false;
  return url->origin() == client_base_url.origin();
}

Result<std::shared_ptr<Window>> create_client_window(App& app, std::string_view requested,
                                                     ClientWindowCause cause, WindowStart start) {
  // Resolve against the base and apply the policy.
  const Url& base = app.config().client_base_url;
  auto resolved = Url::parse(requested, &base);
  if (!resolved || !client_url_policy(resolved->href(), base))
    return fail(fmt::format("Disallowed app URL: {}", requested));

  auto label = random_uuid_v4();
  if (!label) fatal("could not retrieve random bytes for uuid: " + label.error_text());

  WindowOptions options;
  options.label = *label;
  options.title = std::string(kProductName);
  options.inner_size = {1088, 700};
  options.min_inner_size = LogicalSize{360, 200};
  options.resizable = true;
  options.visible = start == WindowStart::Shown;
  options.url = resolved->href();
  options.browser_args = {std::string(kAutoplayArgument)};
  options.init_scripts = {marker_script()};
  // The navigation rule: a refused navigation is simply cancelled, nothing else happens.
  App* app_ptr = &app;
  options.on_navigation = [app_ptr](const NavigationRequest& request) {
    return client_url_policy(request.url, app_ptr->config().client_base_url);
  };
  options.on_download_finished = [app_ptr](const std::string& url, bool success) {
    Json payload = Json::object();
    payload["url"] = url;
    payload["success"] = success;
    (void)app_ptr->emit("download-finished", payload);
  };
  options.on_new_window = [app_ptr](const std::string& url, NewWindowAction action) {
    open_requested_window(*app_ptr, url, action);
  };
  options.opened_by_page = cause == ClientWindowCause::PageRequest;
  if (auto folder = local_app_folder(kIdentifier)) {
    options.data_folder = *folder;
  } else {
    log_warn(kLogTarget,
             "failed to resolve the app local data directory, the webview falls back to its "
             "default data directory: {}",
             folder.error_text());
  }
  auto window = app.create_window(std::move(options));
  // The shell's error goes to the caller as it is.
  if (!window) return window;

  // The current count, even zero, with the unread state's lock released before drawing.
  if (auto unread = app.state<UnreadState>()) {
    if (auto counts = unread->value.get()) apply_badge(**window, counts->count, counts->muted);
  }
  return window;
}

void close_handling(App& app, Window& window, const WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  if (app.windows().size() != 1) return;  // not the last one: it closes for real
  remember_window_url(app, window.label());
  // Hiding needs a tray to come back from. Where the desktop shows no tray (stock GNOME), a
  // hidden window could never be reached again, so the last window is minimised instead.
  std::shared_ptr<TrayIcon> tray = tray_slot(app).value.get().value_or(nullptr);
  if (tray && !tray->shown()) {
    (void)window.minimize();
  } else {
    (void)window.hide();
  }
  event.prevent_close();
}

std::string main_window_label(App& app) { return main_window_slot(app).value.get().value_or(""); }

}  // namespace palomire

// Start-up: the order of everything the program does before its event loop runs.
#include "app/run.hpp"

#include <chrono>
#include <thread>

#include "app/client_window.hpp"
#include "app/commands.hpp"
#include "app/services_table.hpp"
#include "app/stores.hpp"
#include "app/tray/tray.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/stack_thread.hpp"
#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "shell/settings.hpp"

namespace palomire {

namespace {

constexpr std::size_t kConfigThreadStack = 8UL * 1024 * 1024;
// How long a window started hidden waits for a tray to show the icon.
constexpr auto kTrayWait = std::chrono::seconds(5);

// A window started hidden stays so only where the tray shows the icon to bring it back: the
// desktop's tray host answers over the bus a moment after start, so a worker watches for it,
// and shows the window when none appears in time.
void show_unless_tray_appears(App& app, const std::string& label) {
  App* app_ptr = &app;
  app.spawn([app_ptr, label] {
    std::shared_ptr<TrayIcon> tray = tray_slot(*app_ptr).value.get().value_or(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kTrayWait;
    while (tray && !tray->shown() && std::chrono::steady_clock::now() < deadline &&
           !app_ptr->exit_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto window = app_ptr->window(label);
    if (!window) return;
    if (tray && tray->shown()) {
      // The window-state service shows every window it restores: hidden again here.
      remember_window_url(*app_ptr, label);
      (void)window->hide();
      log_info("app_lib", "started hidden in the tray");
      return;
    }
    log_info("app_lib", "no tray shows the icon: the window is shown after all");
    (void)window->show();
    (void)window->set_focus();
  });
}

// Builds the configuration record on a thread of its own with an 8 MiB stack.
std::shared_ptr<const AppConfig> build_config_on_thread() {
  Result<std::shared_ptr<const AppConfig>> built = fail("not built");
  if (auto r = run_on_stack_thread(kConfigThreadStack, "palomire-config",
                                   [&] { built = build_app_config(); });
      !r)
    fatal("unable to create thread with 8MiB stack: " + r.error_text());
  if (!built) fatal("creating the built-in context failed: " + built.error_text());
  return *built;
}

}  // namespace

Result<void> setup_step(App& app) {
  // The unread state, unless one is registered already.
  app.manage<UnreadState>(std::make_shared<UnreadState>());

  // Started hidden in the tray where the user chose so; shown after all when no tray appears.
  const bool start_hidden = app.settings().start_hidden();
  auto main_window =
      create_client_window(app, app.config().client_base_url.href(), ClientWindowCause::Program,
                           start_hidden ? WindowStart::Hidden : WindowStart::Shown);
  if (!main_window) return fail("Failed to open main window: " + main_window.error_text());
  main_window_slot(app).value.set((*main_window)->label());

  // Deep links and updates.
  if (auto r = setup_late_services(app); !r) return r;

  if (auto r = create_tray(app); !r) return r;
  if (start_hidden) show_unless_tray_appears(app, (*main_window)->label());
  return ok();
}

Result<std::unique_ptr<App>> start_program(std::vector<std::string> arguments,
                                           ClaimInstanceStep claim) {
  // The shell first: it makes the bridge key.
  auto app = create_app();
  if (!app) return fail(app.error_text());
  (*app)->set_arguments(std::move(arguments));

  // Services in their fixed order, the window-event listener, the setup step, the dispatcher.
  AppSpec spec;
  spec.services = make_startup_services(std::move(claim));
  spec.window_event_listeners.push_back(&close_handling);
  spec.setup = &setup_step;
  spec.invoke_handler = &dispatch_command;

  auto config = build_config_on_thread();

  // Services start, then the setup step.
  if (auto r = (*app)->build(config, std::move(spec)); !r) return fail(r.error_text());
  if (config->default_icon_warning)
    log_warn("palomire::config", "{}", *config->default_icon_warning);
  return app;
}

int run(int argc, char** argv, ClaimInstanceStep claim) {
  std::vector<std::string> arguments(argv, argv + argc);
  auto app = start_program(std::move(arguments), std::move(claim));
  if (!app) fatal(app.error_text(), 1);
  // The event loop owns the main thread until the program exits.
  return (*app)->run();
}

}  // namespace palomire

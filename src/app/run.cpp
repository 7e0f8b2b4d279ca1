// Start-up: the order of everything the program does before its event loop runs.
#include "app/run.hpp"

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

namespace palomire {

namespace {

constexpr std::size_t kConfigThreadStack = 8UL * 1024 * 1024;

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

  auto main_window = create_client_window(app, client_base_url());
  if (!main_window) return fail("Failed to open main window: " + main_window.error_text());
  main_window_slot(app).value.set((*main_window)->label());

  // Deep links and updates.
  if (auto r = setup_late_services(app); !r) return r;

  return create_tray(app);
}

Result<std::unique_ptr<App>> start_program(std::vector<std::string> arguments) {
  // The shell first: it makes the bridge key.
  auto app = create_app();
  if (!app) return fail(app.error_text());
  (*app)->set_arguments(std::move(arguments));

  // Services in their fixed order, the window-event listener, the setup step, the dispatcher.
  AppSpec spec;
  spec.services = make_startup_services(**app);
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

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  auto app = start_program(std::move(arguments));
  if (!app) fatal(app.error_text(), 1);
  // The event loop owns the main thread until the program exits.
  return (*app)->run();
}

}  // namespace palomire

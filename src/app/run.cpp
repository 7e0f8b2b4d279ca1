// Start-up: the order of everything the program does before its event loop runs.
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "app/client_window.hpp"
#include "app/commands.hpp"
#include "app/services_table.hpp"
#include "app/stores.hpp"
#include "app/tray/tray.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "config/build_settings.hpp"
#include "config/config.hpp"

namespace palomire {

namespace {

constexpr std::size_t kConfigThreadStack = 8UL * 1024 * 1024;

struct ConfigJob {
  Result<std::shared_ptr<const AppConfig>> result = fail("not built");
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->result = build_app_config();
  return nullptr;
}

// Builds the configuration record on a thread of its own with an 8 MiB stack.
std::shared_ptr<const AppConfig> build_config_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  ConfigJob job;
  int rc = pthread_create(&thread, &attr, &build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
#if defined(__linux__)
  pthread_setname_np(thread, "palomire-config");
#endif
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "palomire: creating the built-in context failed: %s\n",
                 job.result.error_text().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return *job.result;
}

}  // namespace

Result<void> setup_step(App& app) {
  // 1. The unread state, unless one is registered already.
  app.manage<UnreadState>(std::make_shared<UnreadState>());

  // 2. The main window.
  auto main_window = create_client_window(app, client_base_url());
  if (!main_window) return fail("Failed to open main window: " + main_window.error_text());
  main_window_slot(app).value.set((*main_window)->label());

  // 3.-4. Deep links and updates.
  if (auto r = setup_late_services(app); !r) return r;

  // 5.-7. The tray.
  return create_tray(app);
}

Result<std::unique_ptr<App>> start_program(std::vector<std::string> arguments) {
  // 1. The shell (it makes the bridge key).
  auto app = create_app();
  if (!app) return fail(app.error_text());
  (*app)->set_arguments(std::move(arguments));

  // 2.-5. Services in their fixed order, the window-event listener, the setup step, the dispatcher.
  AppSpec spec;
  spec.services = make_startup_services(**app);
  spec.window_event_listeners.push_back(&close_handling);
  spec.setup = &setup_step;
  spec.invoke_handler = &dispatch_command;

  // 6. The configuration record.
  auto config = build_config_on_thread();

  // 7. Services start, then the setup step.
  if (auto r = (*app)->build(config, std::move(spec)); !r) return fail(r.error_text());
  if (config->default_icon_warning)
    log_warn("palomire::config", "{}", *config->default_icon_warning);
  return app;
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  auto app = start_program(std::move(arguments));
  if (!app) fatal(app.error_text(), 1);
  // 8. The event loop owns the main thread until the program exits.
  return (*app)->run();
}

}  // namespace palomire

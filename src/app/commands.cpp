// Dispatch of the program's commands. Inputs are decoded in a fixed order (calling window, the
// argument keys in table order, then the unread state) and the first failure rejects the call
// before any store or window changes.
#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/client_window.hpp"
#include "app/stores.hpp"
#include "app/tray/badge/apply_badge.hpp"
#include "app/tray/tray.hpp"
#include "shell/command_args.hpp"

namespace palomire {

namespace {

void set_window_title(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  auto title = d.string("title");
  if (inv.responder.rejects_error(window, title)) return;
  (void)(*window)->set_title(*title);  // a failure is dropped
  inv.responder.resolve(nullptr);
}

void save_current_url(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  if (inv.responder.rejects_error(window)) return;
  remember_window_url(*inv.app, (*window)->label());
  inv.responder.resolve(nullptr);
}

void set_menu_translations(Invocation& inv) {
  CommandArgs d(inv);
  auto translations = d.string_map("translations");
  if (inv.responder.rejects_error(translations)) return;
  // A poisoned store discards the new map; the call still succeeds.
  if (menu_translations(*inv.app).value.set(std::move(*translations))) relabel_tray_menu(*inv.app);
  inv.responder.resolve(nullptr);
}

void set_notifications_count(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  auto amount = d.i32("amount");
  auto muted = d.boolean("isMuted");
  if (inv.responder.rejects_error(window, amount, muted)) return;
  auto unread = inv.app->state<UnreadState>();
  if (!unread)
    return inv.responder.reject(
        fmt::format("command {} needs the unread state, which is not registered", inv.command));
  unread->value.set(UnreadCounts{*amount, *muted});  // skipped when poisoned
  apply_badge(**window, *amount, *muted);
  inv.responder.resolve(nullptr);
}

void mark_title_bar_overlay(Invocation& inv) {
  // Nothing to change on this platform (the window keeps its own title bar): the inputs are only
  // checked.
  CommandArgs d(inv);
  if (inv.responder.rejects_error(d.calling_window(), d.boolean("isOverlay"),
                                  d.optional_boolean("isMobile")))
    return;
  inv.responder.resolve(nullptr);
}

// Runs on the worker pool: the window builder waits for the main thread.
void open_new_window_cmd(Invocation& inv) {
  auto url = CommandArgs(inv).string("url");
  if (inv.responder.rejects_error(url)) return;
  auto window = create_client_window(*inv.app, *url);
  inv.responder.resolve(window.has_value());
}

}  // namespace

bool dispatch_command(Invocation& inv) {
  static const CommandTable kCommands = {
      {"set_window_title", {&set_window_title, RunsOn::MainThread}},
      {"save_current_url", {&save_current_url, RunsOn::MainThread}},
      {"set_menu_translations", {&set_menu_translations, RunsOn::MainThread}},
      {"set_notifications_count", {&set_notifications_count, RunsOn::MainThread}},
      {"mark_title_bar_overlay", {&mark_title_bar_overlay, RunsOn::MainThread}},
      {"open_new_window_cmd", {&open_new_window_cmd, RunsOn::WorkerPool}},
  };
  auto it = kCommands.find(inv.command);
  if (it == kCommands.end()) return false;
  run_command(it->second, inv);
  return true;
}

}  // namespace palomire

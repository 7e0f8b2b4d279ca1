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
  if (!window) return inv.responder.reject(window.error_text());
  auto title = d.string("title");
  if (!title) return inv.responder.reject(title.error_text());
  (void)(*window)->set_title(*title);  // a failure is dropped
  inv.responder.resolve(nullptr);
}

void save_current_url(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  if (!window) return inv.responder.reject(window.error_text());
  remember_window_url(*inv.app, (*window)->label());
  inv.responder.resolve(nullptr);
}

void set_menu_translations(Invocation& inv) {
  CommandArgs d(inv);
  auto translations = d.string_map("translations");
  if (!translations) return inv.responder.reject(translations.error_text());
  // A poisoned store discards the new map; the call still succeeds.
  if (menu_translations(*inv.app).value.set(std::move(*translations))) relabel_tray_menu(*inv.app);
  inv.responder.resolve(nullptr);
}

void set_notifications_count(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  if (!window) return inv.responder.reject(window.error_text());
  auto amount = d.i32("amount");
  if (!amount) return inv.responder.reject(amount.error_text());
  auto muted = d.boolean("isMuted");
  if (!muted) return inv.responder.reject(muted.error_text());
  auto unread = inv.app->state<UnreadState>();
  if (!unread)
    return inv.responder.reject(
        fmt::format("command {} needs the unread state, which is not registered", inv.command));
  unread->value.set(UnreadCounts{*amount, *muted});  // skipped when poisoned
  apply_badge(**window, *amount, *muted);
  inv.responder.resolve(nullptr);
}

void mark_title_bar_overlay(Invocation& inv) {
  CommandArgs d(inv);
  auto window = d.calling_window();
  if (!window) return inv.responder.reject(window.error_text());
  auto overlay = d.boolean("isOverlay");
  if (!overlay) return inv.responder.reject(overlay.error_text());
  auto mobile = d.optional_boolean("isMobile");
  if (!mobile) return inv.responder.reject(mobile.error_text());
  // Nothing to change on this platform: the window keeps its own title bar.
  inv.responder.resolve(nullptr);
}

void open_new_window_cmd(Invocation& inv) {
  inv.app->spawn([task = inv]() mutable {
    CommandArgs d(task);
    auto url = d.string("url");
    if (!url) return task.responder.reject(url.error_text());
    auto window = create_client_window(*task.app, *url);
    task.responder.resolve(window.has_value());
  });
}

}  // namespace

bool dispatch_command(Invocation& inv) {
  static const std::map<std::string, void (*)(Invocation&), std::less<>> kCommands = {
      {"set_window_title", &set_window_title},
      {"save_current_url", &save_current_url},
      {"set_menu_translations", &set_menu_translations},
      {"set_notifications_count", &set_notifications_count},
      {"mark_title_bar_overlay", &mark_title_bar_overlay},
      {"open_new_window_cmd", &open_new_window_cmd},
  };
  auto it = kCommands.find(inv.command);
  if (it == kCommands.end()) return false;
  it->second(inv);
  return true;
}

}  // namespace palomire

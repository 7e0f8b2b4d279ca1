// Dispatch of the program's commands. Inputs are decoded in a fixed order (calling window, the
// argument keys in table order, then the unread state) and the first failure rejects the call
// before any store or window changes.
#include "app/commands.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/client_window.hpp"
#include "app/stores.hpp"
#include "app/tray/badge/apply_badge.hpp"
#include "app/tray/tray.hpp"
#include "services/command_args.hpp"

namespace palomire {

namespace {

class Decoder {
 public:
  explicit Decoder(Invocation& inv) : m_inv(inv) {}

  std::string missing(std::string_view key) const { return missing_key_text(m_inv, key); }
  std::string invalid(std::string_view key, std::string_view what) const {
    return invalid_args_text(m_inv, key, what);
  }

  Result<std::shared_ptr<Window>> calling_window() const {
    std::shared_ptr<Window> w;
    if (m_inv.window_label) w = m_inv.app->window(*m_inv.window_label);
    if (!w)
      return fail(
          fmt::format("command {} must be called from the web view of a window", m_inv.command));
    return w;
  }

  // Present (non-null for required keys) value of `key`, or the matching error.
  Result<const Json*> value(std::string_view key, bool optional) const {
    if (m_inv.bytes_payload) return fail(bytes_payload_text(m_inv, key));
    const Json& args = m_inv.args;
    if (!args.is_object())
      return fail(
          invalid(key, fmt::format("invalid type: {}, expected a map", describe_json(args))));
    auto it = args.find(std::string(key));
    if (it == args.end() || (optional && it->is_null())) {
      if (optional) return static_cast<const Json*>(nullptr);
      return fail(missing(key));
    }
    return &*it;
  }

  Result<std::string> string(std::string_view key) const {
    auto v = value(key, false);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
      return fail(
          invalid(key, fmt::format("invalid type: {}, expected a string", describe_json(**v))));
    return (*v)->get<std::string>();
  }

  Result<bool> boolean(std::string_view key) const {
    auto v = value(key, false);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean())
      return fail(
          invalid(key, fmt::format("invalid type: {}, expected a boolean", describe_json(**v))));
    return (*v)->get<bool>();
  }

  Result<std::optional<bool>> optional_boolean(std::string_view key) const {
    auto v = value(key, true);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::optional<bool>();
    if (!(*v)->is_boolean())
      return fail(
          invalid(key, fmt::format("invalid type: {}, expected a boolean", describe_json(**v))));
    return std::optional<bool>((*v)->get<bool>());
  }

  Result<std::int32_t> i32(std::string_view key) const {
    auto v = value(key, false);
    if (!v) return std::unexpected(v.error());
    const Json& j = **v;
    if (j.is_number_integer()) {
      // Both signed and unsigned JSON integers land here; check the range on the widest form.
      bool in_range;
      if (j.is_number_unsigned()) {
        in_range = j.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      } else {
        auto n = j.get<std::int64_t>();
        in_range = n >= std::numeric_limits<std::int32_t>::min() &&
                   n <= std::numeric_limits<std::int32_t>::max();
      }
      if (!in_range)
        return fail(invalid(key, fmt::format("invalid value: {}, expected i32", describe_json(j))));
      return static_cast<std::int32_t>(j.get<std::int64_t>());
    }
    return fail(invalid(key, fmt::format("invalid type: {}, expected i32", describe_json(j))));
  }

  Result<std::map<std::string, std::string>> string_map(std::string_view key) const {
    auto v = value(key, false);
    if (!v) return std::unexpected(v.error());
    const Json& j = **v;
    if (!j.is_object())
      return fail(invalid(key, fmt::format("invalid type: {}, expected a map", describe_json(j))));
    std::map<std::string, std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.value().is_string())
        return fail(invalid(
            key, fmt::format("invalid type: {}, expected a string", describe_json(it.value()))));
      out[it.key()] = it.value().get<std::string>();
    }
    return out;
  }

 private:
  Invocation& m_inv;
};

void set_window_title(Invocation& inv) {
  Decoder d(inv);
  auto window = d.calling_window();
  if (!window) return inv.responder.reject(window.error_text());
  auto title = d.string("title");
  if (!title) return inv.responder.reject(title.error_text());
  (void)(*window)->set_title(*title);  // a failure is dropped
  inv.responder.resolve(nullptr);
}

void save_current_url(Invocation& inv) {
  Decoder d(inv);
  auto window = d.calling_window();
  if (!window) return inv.responder.reject(window.error_text());
  remember_window_url(*inv.app, (*window)->label());
  inv.responder.resolve(nullptr);
}

void set_menu_translations(Invocation& inv) {
  Decoder d(inv);
  auto translations = d.string_map("translations");
  if (!translations) return inv.responder.reject(translations.error_text());
  // A poisoned store discards the new map; the call still succeeds.
  if (menu_translations(*inv.app).value.set(std::move(*translations))) relabel_tray_menu(*inv.app);
  inv.responder.resolve(nullptr);
}

void set_notifications_count(Invocation& inv) {
  Decoder d(inv);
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
  Decoder d(inv);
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
  Invocation task = inv;
  inv.app->spawn([task]() mutable {
    Decoder d(task);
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

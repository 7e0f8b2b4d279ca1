// The notification service.
#include "services/notification/notification_service.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "shell/command_args.hpp"

namespace palomire {

namespace {

// Replaces the page's Notification interface. Constructing one asks the service to show it;
// requestPermission asks the service ("prompt" reads "default" on the page); `permission` is a
// getter only, "default" while this script runs and "granted" once it has run, without asking.
constexpr std::string_view kNotificationScript = R"JS((() => {
  'use strict';
  const invoke = window.palomire && window.palomire.invoke;
  if (!invoke) return;
  let permission = 'default';
  const text = (value) => (value === undefined || value === null ? '' : String(value));

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      }
      const o = options || {};
      this.title = String(title);
      this.body = text(o.body);
      this.icon = text(o.icon);
      this.tag = text(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.silent = Boolean(o.silent);
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      const request = { title: this.title, body: this.body, silent: this.silent };
      if (this.icon) request.icon = this.icon;
      invoke('plugin:notification|notify', { options: request })
          .then(() => this._fire('show'), () => this._fire('error'));
    }
    _fire(type) {
      const event = new Event(type);
      this.dispatchEvent(event);
      const handler = this['on' + type];
      if (typeof handler === 'function') {
        try { handler.call(this, event); } catch (e) { console.error(e); }
      }
    }
    close() {}
    static get permission() { return permission; }
    static requestPermission(callback) {
      return invoke('plugin:notification|request_permission').then((answer) => {
        const value = answer === 'prompt' ? 'default' : String(answer);
        permission = value;
        if (typeof callback === 'function') callback(value);
        return value;
      });
    }
  }

  Object.defineProperty(window, 'Notification',
                        { value: Notification, writable: false, configurable: false });
  permission = 'granted';
})();
)JS";

// The notification fields a page may send; the desktop shows title, body and icon, and honours
// silent. The rest (Android and scheduling options) is accepted and ignored.
constexpr std::string_view kStringFields[] = {"title", "body", "icon"};

}  // namespace

// Checks run in order and the first failure ends the call, so a request is built only when each
// field read here is absent, null or of the right type. The error text goes back to the page
// through the reject call in the notify handler.
Result<NotificationRequest> decode_notification(const Invocation& inv,
                                                std::string_view default_title) {
  const CommandArgs args(inv);
  auto options = args.optional("options");
  // Two outcomes are told apart here: a failed lookup passes its own error on, while a lookup that
  // succeeds with a null pointer means the argument is not there. Only after both tests is the
  // double dereference below valid, once for the result and once for the pointer.
  if (!options) return std::unexpected(options.error());
  if (*options == nullptr) return fail(args.missing("options"));
  const Json& o = **options;
  if (!o.is_object()) return fail(args.wrong_type("options", o, "a map"));
  // Runs parallel to kStringFields: slot 0 is the title, 1 the body, 2 the icon. The assignments
  // further down use these numbers, so a change to the order or length of that list must be made
  // here too.
  std::string fields[3];
  for (std::size_t i = 0; i < std::size(kStringFields); ++i) {
    auto it = o.find(std::string(kStringFields[i]));
    // An absent or null field leaves its slot as the empty string.
    if (it == o.end() || it->is_null()) continue;
    // Values are not converted: {"body": 5} is refused, not turned into "5".
    if (!it->is_string())
      return fail(
          args.wrong_type("options", *it, fmt::format("a string for field {}", kStringFields[i])));
    fields[i] = it->get<std::string>();
  }
  bool silent = false;
  // Absent and null both keep false; a number or a string such as "true" is refused.
  if (auto it = o.find("silent"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean())
      return fail(args.wrong_type("options", *it, "a boolean for field silent"));
    silent = it->get<bool>();
  }
  NotificationRequest request;
  // Looks at the object again because an empty slot 0 cannot tell a missing title from an empty
  // one: {"title": ""} keeps the empty title, {"title": null} gets the default. The contains test
  // must come first, as indexing a const object cannot add a missing key.
  bool has_title = o.contains("title") && !o["title"].is_null();
  request.title = has_title ? fields[0] : std::string(default_title);
  request.body = fields[1];
  request.icon = fields[2];
  request.silent = silent;
  // Comes from the invocation, so nothing in the page's options can choose the window.
  request.window_label = inv.window_label;
  return request;
}

CommandTable NotificationService::commands() {
  return {
      {"is_permission_granted",
       {[](Invocation& inv) { inv.responder.resolve(true); }, RunsOn::MainThread}},
      {"request_permission",
       {[](Invocation& inv) { inv.responder.resolve("granted"); }, RunsOn::MainThread}},
      {"notify",
       {[](Invocation& inv) {
          auto request = decode_notification(inv, inv.app->config().product_name);
          if (inv.responder.rejects_error(request)) return;
          inv.responder.answer(inv.app->show_notification(*request));
        },
        RunsOn::MainThread}},
  };
}

std::vector<std::string> NotificationService::page_scripts(const App&) const {
  return {std::string(kNotificationScript)};
}

}  // namespace palomire

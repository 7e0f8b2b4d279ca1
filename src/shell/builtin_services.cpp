// Event and window services of the shell.
#include "shell/builtin_services.hpp"

#include <fmt/format.h>

#include "shell/bridge.hpp"
#include "shell/command_args.hpp"

namespace palomire {
namespace {

// The target of emit_to: a window label, or an object naming one ({"kind": …, "label": …}).
std::optional<std::string> target_label(const Json& target) {
  // A plain string is the label as it stands, even an empty one; whether such a window exists is
  // not checked here.
  if (target.is_string()) return target.get<std::string>();
  // contains has to come before operator[], which must not be given a missing key on a const Json.
  // Only "label" is read, so "kind" has no effect.
  if (target.is_object() && target.contains("label") && target["label"].is_string())
    return target["label"].get<std::string>();
  // Anything else, such as a number or an object without a text label, ends here. listen then goes
  // on without a target, while emit_to rejects the call.
  return std::nullopt;
}

// Each handler checks its arguments in turn and returns right after a reject, so the resolve at
// its end is reached only when all before it went well and the page gets one answer. The lambdas
// capture nothing: what they need comes from the invocation.
class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }
  std::map<std::string, CommandHandler> commands() override {
    return {
        {"listen",
         [](Invocation& inv) {
           const CommandArgs args(inv);
           auto event = args.string("event");
           if (!event) return inv.responder.reject(event.error_text());
           auto handler = args.id("handler");
           if (!handler) return inv.responder.reject(handler.error_text());
           // Listeners are kept by window label, so a caller without one has nothing to be
           // registered under.
           if (!inv.window_label) return inv.responder.reject("the caller is not a window");
           // A target that is absent and one that target_label cannot read both leave this empty;
           // neither is an error.
           std::optional<std::string> target;
           if (inv.args.contains("target")) target = target_label(inv.args["target"]);
           // The page gets this id as its result and has to send it back as "eventId" to unlisten.
           auto id = Bridge::of(*inv.app).add_listener(*inv.window_label, *event, *handler, target);
           inv.responder.resolve(id);
         }},
        {"unlisten",
         [](Invocation& inv) {
           const CommandArgs args(inv);
           auto event = args.string("event");
           if (!event) return inv.responder.reject(event.error_text());
           auto listener = args.id("eventId");
           if (!listener) return inv.responder.reject(listener.error_text());
           // A caller without a window cannot have registered through listen, so there is nothing
           // to remove and the call still resolves.
           if (inv.window_label)
             Bridge::of(*inv.app).remove_listener(*inv.window_label, *event, *listener);
           inv.responder.resolve(nullptr);
         }},
        {"emit",
         [](Invocation& inv) {
           auto event = CommandArgs(inv).string("event");
           if (!event) return inv.responder.reject(event.error_text());
           // Without a payload the event carries a JSON null.
           Json payload = inv.args.contains("payload") ? inv.args["payload"] : Json();
           auto r = inv.app->emit(*event, payload);
           if (!r) return inv.responder.reject(r.error_text());
           inv.responder.resolve(nullptr);
         }},
        {"emit_to",
         [](Invocation& inv) {
           const CommandArgs args(inv);
           auto event = args.string("event");
           if (!event) return inv.responder.reject(event.error_text());
           auto target = args.required("target");
           if (!target) return inv.responder.reject(target.error_text());
           // The first star opens the Result, the second the pointer in it. required lets a null
           // target through; it is target_label that turns it down.
           auto label = target_label(**target);
           if (!label) return inv.responder.reject("emit_to needs a window label as target");
           Json payload = inv.args.contains("payload") ? inv.args["payload"] : Json();
           auto r = inv.app->emit_to(*label, *event, payload);
           if (!r) return inv.responder.reject(r.error_text());
           inv.responder.resolve(nullptr);
         }},
    };
  }
};

// The window named by the optional "label" argument, else the calling window.
std::shared_ptr<Window> target_window(Invocation& inv) {
  // A "label" that is not a text is passed over, not rejected: {"label": 5} sent from window
  // "main" acts on "main". With no calling window either, the lookup is made with an empty label.
  std::string label;
  if (inv.args.is_object() && inv.args.contains("label") && inv.args["label"].is_string()) {
    label = inv.args["label"].get<std::string>();
  } else if (inv.window_label) {
    label = *inv.window_label;
  }
  return inv.app->window(label);
}

// Both commands find their window through target_window and must test it for null before use.
class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  std::map<std::string, CommandHandler> commands() override {
    return {
        {"is_fullscreen",
         [](Invocation& inv) {
           auto w = target_window(inv);
           if (!w) return inv.responder.reject("window not found");
           auto r = w->is_fullscreen();
           if (!r) return inv.responder.reject(r.error_text());
           inv.responder.resolve(*r);
         }},
        {"start_dragging",
         [](Invocation& inv) {
           auto w = target_window(inv);
           if (!w) return inv.responder.reject("window not found");
           auto r = w->start_dragging();
           if (!r) return inv.responder.reject(r.error_text());
           inv.responder.resolve(nullptr);
         }},
    };
  }
};

}  // namespace

std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }
std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }

}  // namespace palomire

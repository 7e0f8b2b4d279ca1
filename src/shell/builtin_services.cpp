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

// The "payload" argument of emit and emit_to; null when absent.
Json payload_arg(const CommandArgs& args) {
  auto payload = args.optional("payload");
  return payload && *payload ? **payload : Json();
}

class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }
  CommandTable commands() override {
    return {
        {"listen",
         {[](Invocation& inv) {
            const CommandArgs args(inv);
            auto event = args.string("event");
            auto handler = args.id("handler");
            if (inv.responder.rejects_error(event, handler)) return;
            if (!inv.window_label) return inv.responder.reject("the caller is not a window");
            std::optional<std::string> target;
            if (auto given = args.optional("target"); given && *given)
              target = target_label(**given);
            auto id =
                Bridge::of(*inv.app).add_listener(*inv.window_label, *event, *handler, target);
            inv.responder.resolve(id);
          },
          RunsOn::MainThread}},
        {"unlisten",
         {[](Invocation& inv) {
            const CommandArgs args(inv);
            auto event = args.string("event");
            auto listener = args.id("eventId");
            if (inv.responder.rejects_error(event, listener)) return;
            if (inv.window_label)
              Bridge::of(*inv.app).remove_listener(*inv.window_label, *event, *listener);
            inv.responder.resolve(nullptr);
          },
          RunsOn::MainThread}},
        {"emit",
         {[](Invocation& inv) {
            const CommandArgs args(inv);
            auto event = args.string("event");
            if (inv.responder.rejects_error(event)) return;
            inv.responder.answer(inv.app->emit(*event, payload_arg(args)));
          },
          RunsOn::MainThread}},
        {"emit_to",
         {[](Invocation& inv) {
            const CommandArgs args(inv);
            auto event = args.string("event");
            auto target = args.required("target");
            if (inv.responder.rejects_error(event, target)) return;
            auto label = target_label(**target);
            if (!label) return inv.responder.reject("emit_to needs a window label as target");
            inv.responder.answer(inv.app->emit_to(*label, *event, payload_arg(args)));
          },
          RunsOn::MainThread}},
    };
  }
};

// The window named by the optional "label" argument (when it is a string), else the calling
// window.
std::shared_ptr<Window> target_window(Invocation& inv) {
  std::string label;
  if (auto given = CommandArgs(inv).optional("label"); given && *given && (*given)->is_string()) {
    label = (*given)->get<std::string>();
  } else if (inv.window_label) {
    label = *inv.window_label;
  }
  return inv.app->window(label);
}

class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  CommandTable commands() override {
    return {
        {"is_fullscreen",
         {[](Invocation& inv) {
            auto w = target_window(inv);
            if (!w) return inv.responder.reject("window not found");
            inv.responder.answer(w->is_fullscreen());
          },
          RunsOn::MainThread}},
        {"start_dragging",
         {[](Invocation& inv) {
            auto w = target_window(inv);
            if (!w) return inv.responder.reject("window not found");
            inv.responder.answer(w->start_dragging());
          },
          RunsOn::MainThread}},
    };
  }
};

}  // namespace

std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }
std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }

}  // namespace palomire

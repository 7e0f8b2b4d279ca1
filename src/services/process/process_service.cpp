// The process service.
#include "services/process/process_service.hpp"

#include "shell/command_args.hpp"

namespace palomire {

CommandTable ProcessService::commands() {
  return {
      {"exit",
       {[](Invocation& inv) {
          auto code = CommandArgs(inv).optional_i32("code");
          if (inv.responder.rejects_error(code)) return;
          inv.responder.resolve(nullptr);
          inv.app->exit(code->value_or(0));
        },
        RunsOn::MainThread}},
      {"restart",
       {[](Invocation& inv) {
          inv.responder.resolve(nullptr);
          inv.app->restart();
        },
        RunsOn::MainThread}},
  };
}

}  // namespace palomire

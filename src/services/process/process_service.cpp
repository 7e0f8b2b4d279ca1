// The process service.
#include "services/process/process_service.hpp"

#include "services/command_args.hpp"

namespace palomire {

std::map<std::string, CommandHandler> ProcessService::commands() {
  return {
      {"exit",
       [](Invocation& inv) {
         auto code = optional_i32_arg(inv, "code");
         if (!code) return inv.responder.reject(code.error_text());
         inv.responder.resolve(nullptr);
         inv.app->exit(code->value_or(0));
       }},
      {"restart",
       [](Invocation& inv) {
         inv.responder.resolve(nullptr);
         inv.app->restart();
       }},
  };
}

}  // namespace palomire

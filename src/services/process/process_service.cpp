// The process service.
#include "services/process/process_service.hpp"

#include "shell/command_args.hpp"

namespace palomire {

std::map<std::string, CommandHandler> ProcessService::commands() {
  return {
      {"exit",
       [](Invocation& inv) {
         auto code = CommandArgs(inv).optional_i32("code");
         // A code of the wrong type rejects the call and the program keeps running.
         if (!code) return inv.responder.reject(code.error_text());
         inv.responder.resolve(nullptr);
         // The outer result was tested above; value_or handles the inner optional, so an absent
         // code exits with 0.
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

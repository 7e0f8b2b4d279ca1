// The program's own six commands: decoding, validation and the handlers.
#pragma once

#include "shell/shell.hpp"

namespace palomire {

// The command dispatcher installed as the shell's invoke handler: true when it knew the name.
bool dispatch_command(Invocation& inv);

}  // namespace palomire

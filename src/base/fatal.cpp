// fatal: the one exit for internal and start-up errors.
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace palomire {

void fatal(std::string_view text, int status) {
  if (!show_fatal_without_standard_error(text)) {
    // One write, so that the line is not torn by another thread's output.
    std::string line = "palomire: ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Whatever the log already wrote to standard output must not be lost with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace palomire

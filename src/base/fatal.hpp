// fatal: ends the process after an error that start-up or the built-in data make impossible.
#pragma once

#include <string_view>

namespace palomire {

// Writes "palomire: <text>" to standard error and ends the process with `status` at once, without
// running static destructors (other threads may still be using what they would destroy).
[[noreturn]] void fatal(std::string_view text, int status = 101);

// fatal's part that differs by OS: where the process has no standard error, shows `text` to the
// user some other way and returns true; returns false when standard error takes it.
bool show_fatal_without_standard_error(std::string_view text);

}  // namespace palomire

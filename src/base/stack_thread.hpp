// A thread with a stack of a chosen size, for work whose depth the default stack does not
// bound on every system (one file per OS).
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace palomire {

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` where the system keeps
// thread names, and waits for it to end. Fails with the system's error text when the thread
// cannot be made (then `work` has not run).
Result<void> run_on_stack_thread(std::size_t stack_bytes, const char* name,
                                 std::function<void()> work);

}  // namespace palomire

/*
 * Runs the work on a Win32 thread created with the requested stack size, blocking the caller until
 * it ends.
 */
#include <windows.h>

#include <system_error>

#include "base/stack_thread.hpp"

namespace palomire {

namespace {

DWORD WINAPI run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

// Windows threads stay unnamed, as they always were.
Result<void> run_on_stack_thread(std::size_t stack_bytes, const char* /*name*/,
                                 std::function<void()> work) {
  // The flag makes `stack_bytes` the reserved stack size; without it, the value would set only the
  // initially committed part.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, &run_work, &work,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(std::system_category().message(static_cast<int>(::GetLastError())));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return ok();
}

}  // namespace palomire

/*
 * Runs the work on a pthread created with the requested stack size, blocking the caller until it
 * ends.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "base/stack_thread.hpp"

namespace palomire {

namespace {

void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void> run_on_stack_thread(std::size_t stack_bytes, const char* name,
                                 std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The thread borrows `work` from this frame, which the join below keeps alive until the thread
  // ends.
  int rc = pthread_create(&thread, &attr, &run_work, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace palomire

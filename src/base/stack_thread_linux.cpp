#include <pthread.h>

#include <cstring>
#include <string>

#include "base/stack_thread.hpp"

namespace palomire {

namespace {

struct Start {
  const char* name;
  std::function<void()>* work;
};

// The thread names itself before the work starts: named from outside, after its start, the work
// could already have run under the creator's name.
void* run_work(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  (*start->work)();
  return nullptr;
}

}  // namespace

Result<void> run_on_stack_thread(std::size_t stack_bytes, const char* name,
                                 std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  Start start{name, &work};
  int rc = pthread_create(&thread, &attr, &run_work, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace palomire

// The thread with a chosen stack: its size and name as the system sees them, and that the caller
// waits for the work.
#include "base/stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace palomire {
namespace {

TEST(StackThreadTest, RunsTheWorkOnANamedThreadWithTheStackAskedForAndWaits) {
  // Above the usual default of 8 MiB, so that a stack size left unset shows.
  constexpr std::size_t kStack = 24 * 1024 * 1024;
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::size_t stack = 0;
  std::string name;
  auto r = run_on_stack_thread(kStack, "palomire-test", [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    char buffer[16] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
    name = buffer;
  });
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_NE(ran_on, caller);
  EXPECT_GE(stack, kStack);
  EXPECT_EQ(name, "palomire-test");
}

}  // namespace
}  // namespace palomire

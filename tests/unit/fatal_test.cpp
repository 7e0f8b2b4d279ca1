// fatal: the message on standard error and the exit status.
#include "base/fatal.hpp"

#include <gtest/gtest.h>

namespace palomire {
namespace {

TEST(FatalDeathTest, WritesTheMessageAndExits) {
  EXPECT_EXIT(fatal("Invalid font"), testing::ExitedWithCode(101), "^palomire: Invalid font\n$");
  EXPECT_EXIT(fatal("Failed to open main window: no display", 3), testing::ExitedWithCode(3),
              "^palomire: Failed to open main window: no display\n$");
}

}  // namespace
}  // namespace palomire

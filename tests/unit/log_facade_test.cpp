// The logger facade: a record is formatted only when a sink will take it.
#include <gtest/gtest.h>

#include "../support/log_capture.hpp"
#include "base/log.hpp"

namespace palomire {
namespace {

// Counts how often it is turned into text.
struct Costly {
  // Points at a counter owned by the test, so the count outlives the temporary Costly{n} built for
  // a log call.
  int* formatted;
};

}  // namespace
}  // namespace palomire

template <>
struct fmt::formatter<palomire::Costly> : fmt::formatter<std::string_view> {
  auto format(const palomire::Costly& costly, fmt::format_context& context) const {
    ++*costly.formatted;
    return fmt::formatter<std::string_view>::format("costly", context);
  }
};

namespace palomire {
namespace {

TEST(LogFacade, ArgumentsAreFormattedOnlyWhenASinkTakesTheRecord) {
  using Writer = void (*)(int*);
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer
  // Writer; the counter therefore comes in as a parameter.
  const struct {
    LogLevel level;
    Writer write;
  } writers[] = {
      {LogLevel::Error, [](int* n) { log_error("t", "e {}", Costly{n}); }},
      {LogLevel::Warn, [](int* n) { log_warn("t", "w {}", Costly{n}); }},
      {LogLevel::Info, [](int* n) { log_info("t", "i {}", Costly{n}); }},
      {LogLevel::Debug, [](int* n) { log_debug("t", "d {}", Costly{n}); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(static_cast<int>(w.level));
    int formatted = 0;
    set_log_sink(nullptr);
    EXPECT_FALSE(log_enabled(w.level));
    w.write(&formatted);
    // The counter is not reset after this check, so the single write under the capture below has
    // to bring it from 0 to exactly 1.
    EXPECT_EQ(formatted, 0);
    {
      // The capture is the sink for this inner scope; the check after the closing brace relies on
      // its destructor having removed it.
      testing::LogCapture capture;
      EXPECT_TRUE(log_enabled(w.level));
      w.write(&formatted);
      EXPECT_EQ(formatted, 1);
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, w.level);
      EXPECT_TRUE(lines[0].message.ends_with(" costly")) << lines[0].message;
    }
    EXPECT_FALSE(log_enabled(w.level)) << "removing the sink turns formatting off again";
  }
}

}  // namespace
}  // namespace palomire

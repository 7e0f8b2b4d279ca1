// Test helper: records the log lines written while it lives (installs itself as the log sink).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace palomire::testing {

struct LogLine {
  LogLevel level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<Sink>()) { set_log_sink(m_sink); }
  ~LogCapture() { set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(m_sink->mutex);
    return m_sink->lines;
  }
  // Whether a line of this level and target begins with `prefix`.
  bool has(LogLevel level, std::string_view target, std::string_view prefix) const {
    for (const auto& l : lines())
      if (l.level == level && l.target == target && l.message.starts_with(prefix)) return true;
    return false;
  }

 private:
  struct Sink : LogSink {
    void write(LogLevel level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      lines.push_back({level, std::string(target), std::string(message)});
    }
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
  };
  std::shared_ptr<Sink> m_sink;
};

}  // namespace palomire::testing

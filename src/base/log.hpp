// The process-wide logger facade: any module writes records here; the log service installs the
// sink that formats them and writes standard output and the log file. Records written before a
// sink is installed are lost.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace palomire {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Any thread; never fails to the caller.
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Installs (or, with nullptr, removes) the process-wide sink.
void set_log_sink(std::shared_ptr<LogSink> sink);
// Any thread: whether a sink is installed now (a record written now is not lost).
bool log_sink_installed();

// Any thread.
void log_record(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_record(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_record(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_record(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_record(LogLevel::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace palomire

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

// Any thread. Whether a record of `level` written now would reach a sink; the log_* helpers
// build their message only then, so a record nobody writes costs no formatting.
bool log_enabled(LogLevel level);

template <typename... Args>
void log_formatted(LogLevel level, std::string_view target, fmt::format_string<Args...> f,
                   Args&&... args) {
  if (log_enabled(level)) log_record(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_formatted(LogLevel::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_formatted(LogLevel::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_formatted(LogLevel::Info, target, f, std::forward<Args>(args)...);
}
// Arguments are formatted only when the record is written: pass values that have a formatter
// (JsonText for JSON) rather than texts built for the record, so that work is skipped too.
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_formatted(LogLevel::Debug, target, f, std::forward<Args>(args)...);
}

}  // namespace palomire

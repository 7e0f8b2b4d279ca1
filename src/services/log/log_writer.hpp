// The log sink: formats each record as one line and writes it to standard output and to the
// size-capped log file, one lock per output.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/result.hpp"

namespace palomire {

// The file is deleted and started afresh before it would grow past this.
inline constexpr std::uint64_t kMaxLogFileBytes = 40000;

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view log_level_name(LogLevel level);

// Outside text (a manifest field, an archive entry name, a page's words) must never start a
// record of its own, steer a terminal nor reorder what a reader sees: a backslash becomes "\\",
// line feed, carriage return and tab become "\n", "\r", "\t"; the other C0 controls, DEL and
// bytes that are not UTF-8 become "\xHH"; the C1 controls, the Unicode line and paragraph
// separators, the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) and U+FEFF become "\uHHHH" (hex digits in lower case). Every escape starts with a
// backslash and no backslash stands for itself, so the escaped text reads back as exactly one
// original text.
std::string escape_log_text(std::string_view text);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC, whole seconds; target and
// message escaped, so that a record is always one line.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message);

struct LogWriterOptions {
  std::filesystem::path folder;  // created with its parents when missing
  std::string file_name;         // e.g. "Palomire.log"
  LogClock clock;                // empty: the system clock
  // The console outputs; tests hand in their own streams.
  std::FILE* standard_output = stdout;
  std::FILE* standard_error = stderr;
};

class LogWriter final : public LogSink {
 public:
  // Creates the folder, opens the file for appending and, when the file is already full,
  // starts it afresh. Fails when the folder cannot be created or the file not opened.
  static Result<std::shared_ptr<LogWriter>> open(LogWriterOptions options);
  ~LogWriter() override;

  // Any thread. A failing output is reported on standard error with the record.
  void write(LogLevel level, std::string_view target, std::string_view message) override;

  const std::filesystem::path& file_path() const { return m_path; }

 private:
  explicit LogWriter(LogWriterOptions options);
  void write_console(const std::string& line);
  void write_file(const std::string& line);
  // Closes, deletes and reopens the file empty. Caller holds m_file_mutex.
  Result<void> restart_file();
  Result<void> open_file();
  void report_failure(std::string_view output, std::string_view reason, const std::string& line);

  LogWriterOptions m_options;
  std::filesystem::path m_path;

  std::mutex m_console_mutex;

  std::mutex m_file_mutex;
  std::FILE* m_file = nullptr;  // null after a failed restart: the next record tries again
  std::uint64_t m_file_size = 0;

  std::mutex m_error_mutex;
};

}  // namespace palomire

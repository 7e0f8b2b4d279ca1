// The log sink: one line per record on standard output and in the size-capped log file.
#include "services/log/log_writer.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/known_folders.hpp"
#include "services/log/append_file.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

// UTF-8 on every system, so that messages never fail to convert a user's folder name.
std::string display_path(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Writes the whole line and pushes it out of the stream's buffer; errno tells why not.
bool put_line(std::FILE* stream, const std::string& line) {
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  const int write_error = written ? 0 : errno;
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed) return true;
  // A flush that succeeds may still change errno, so the write's own cause is taken first.
  const int error = write_error != 0 ? write_error : flushed ? 0 : errno;
  errno = error != 0 ? error : EIO;
  return false;
}

// The length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629, section 4),
// or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// The code point of a well-formed UTF-8 sequence.
char32_t code_point_of(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = byte(0) & kLeadBits[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) code = (code << 6) | (byte(i) & 0x3F);
  return code;
}

// Code points that change how a line reads without showing themselves: the C1 controls, the
// line and paragraph separators, the bidirectional controls (embeddings, overrides, isolates
// and the marks) and the byte order mark.
bool hidden_in_a_line(char32_t code) {
  return (code >= 0x80 && code < 0xA0) || code == 0x061C || code == 0x200E || code == 0x200F ||
         code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c == '\\') {
      out += "\\\\";
      text.remove_prefix(1);
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      text.remove_prefix(1);
      continue;
    }
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += fmt::format("\\x{:02x}", c);
      }
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    const char32_t code = code_point_of(sequence);
    if (hidden_in_a_line(code)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
    } else {
      out += sequence;
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message) {
  using namespace std::chrono;
  // Calendar arithmetic on the system clock is UTC by definition; no time-zone database or TZ
  // variable is consulted.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock_time{seconds - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), clock_time.hours().count(),
                     clock_time.minutes().count(), clock_time.seconds().count(),
                     escape_log_text(target), log_level_name(level), escape_log_text(message));
}

LogWriter::LogWriter(LogWriterOptions options)
    : m_options(std::move(options)), m_path(m_options.folder / m_options.file_name) {
  if (!m_options.clock) m_options.clock = [] { return std::chrono::system_clock::now(); };
}

LogWriter::~LogWriter() {
  if (m_file != nullptr) std::fclose(m_file);
}

Result<std::shared_ptr<LogWriter>> LogWriter::open(LogWriterOptions options) {
  std::shared_ptr<LogWriter> writer(new LogWriter(std::move(options)));
  if (auto created = create_private_folder(writer->m_options.folder); !created) {
    return fail(fmt::format("failed to create the log folder {}: {}",
                            display_path(writer->m_options.folder), created.error_text()));
  }
  std::lock_guard lock(writer->m_file_mutex);
  if (auto opened = writer->open_file(); !opened) return fail(opened.error_text());
  if (writer->m_file_size >= kMaxLogFileBytes) {
    if (auto restarted = writer->restart_file(); !restarted) return fail(restarted.error_text());
  }
  return writer;
}

Result<void> LogWriter::open_file() {
  m_file = open_for_append(m_path);
  if (m_file == nullptr) {
    return fail(
        fmt::format("failed to open the log file {}: {}", display_path(m_path), errno_text(errno)));
  }
  // Unbuffered: a line either reaches the file now or is reported now, and a failed write
  // leaves nothing behind in a buffer to resurface with a later line.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  std::error_code ec;
  const auto size = fs::file_size(m_path, ec);
  m_file_size = ec ? 0 : size;
  return ok();
}

Result<void> LogWriter::restart_file() {
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  std::error_code ec;
  fs::remove(m_path, ec);  // no error when it is already gone
  if (ec) {
    return fail(fmt::format("failed to delete the full log file {}: {}", display_path(m_path),
                            ec.message()));
  }
  return open_file();
}

void LogWriter::write(LogLevel level, std::string_view target, std::string_view message) {
  const std::string line = format_log_line(m_options.clock(), level, target, message);
  write_console(line);
  write_file(line);
}

void LogWriter::write_console(const std::string& line) {
  std::string reason;
  {
    std::lock_guard lock(m_console_mutex);
    if (!put_line(m_options.standard_output, line)) {
      reason = errno_text(errno);
      std::clearerr(m_options.standard_output);
    }
  }
  if (!reason.empty()) report_failure("standard output", reason, line);
}

void LogWriter::write_file(const std::string& line) {
  std::string reason;
  {
    std::lock_guard lock(m_file_mutex);
    // A line longer than the cap still goes whole into an empty file.
    const bool needs_restart =
        m_file == nullptr || (m_file_size > 0 && m_file_size + line.size() > kMaxLogFileBytes);
    if (needs_restart) {
      if (auto restarted = restart_file(); !restarted) reason = restarted.error_text();
    }
    if (reason.empty()) {
      if (put_line(m_file, line)) {
        m_file_size += line.size();
      } else {
        reason = errno_text(errno);
        std::clearerr(m_file);
        // Part of the line may have landed; count what the file really holds.
        std::error_code ec;
        const auto size = fs::file_size(m_path, ec);
        if (!ec) m_file_size = size;
      }
    }
  }
  if (!reason.empty()) report_failure("the log file", reason, line);
}

void LogWriter::report_failure(std::string_view output, std::string_view reason,
                               const std::string& line) {
  const std::string report =
      fmt::format("Failed to write a log record to {} ({}): {}", output, reason, line);
  std::lock_guard lock(m_error_mutex);
  std::fwrite(report.data(), 1, report.size(), m_options.standard_error);
  std::fflush(m_options.standard_error);
}

}  // namespace palomire

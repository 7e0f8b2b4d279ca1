// The log sink: line format, the size cap with delete-and-restart, one lock per output, and
// failing outputs reported on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.hpp"
#include "services/log/log_writer.hpp"

namespace palomire {
namespace {

using testing::read_file;
namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a UTC time from calendar parts without touching the local zone, so the expected texts
// hold on any machine.
sys_time<milliseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// Returns everything written to the stream since it was opened, not only what is new since the
// last call. The flush and rewind are also needed to switch the stream from writing to reading;
// the loop leaves the position at the end.
std::string read_stream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed, so a text that ends in one gives no extra empty line, while a
  // last line without one still counts.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex kLinePattern(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_out = std::tmpfile();
    m_err = std::tmpfile();
    ASSERT_TRUE(m_out && m_err);
  }
  void TearDown() override {
    // The writer goes first because it was given both streams; closing them under it would leave
    // it with dead pointers.
    m_writer.reset();
    std::fclose(m_out);
    std::fclose(m_err);
  }

  // Points the writer at the scratch folder and at temporary files in place of the real console.
  // The clock reads m_now through this, so a writer must not outlive the fixture.
  LogWriterOptions options() {
    return LogWriterOptions{.folder = m_folder / "logs",
                            .file_name = "Palomire.log",
                            .clock = [this] { return m_now.load(); },
                            .standard_output = m_out,
                            .standard_error = m_err};
  }
  void open() {
    auto writer = LogWriter::open(options());
    ASSERT_TRUE(writer) << writer.error_text();
    // An earlier writer is let go only here, after the new one has opened. Tests that change the
    // file between two writers therefore reset m_writer themselves first.
    m_writer = *writer;
  }
  fs::path log_path() const { return m_folder / "logs" / "Palomire.log"; }
  void prefill(std::size_t bytes) {
    fs::create_directories(log_path().parent_path());
    // Opening the stream truncates the file, so the size is exactly bytes whatever stood there
    // before.
    std::ofstream(log_path(), std::ios::binary) << std::string(bytes, 'o');
  }
  // The line that writing (Info, "t", message) produces now.
  std::string line(std::string_view message) {
    // Uses the same clock value as the writer, so it matches only while m_now is unchanged. It
    // relies on format_log_line, whose layout the LogLineFormat tests pin with literal texts.
    return format_log_line(m_now.load(), LogLevel::Info, "t", message);
  }

  testing::TempFolder m_temp;
  const fs::path m_folder = m_temp.path();
  std::FILE* m_out = nullptr;
  std::FILE* m_err = nullptr;
  // Fixed, so that output can be compared as text; atomic because the writer may ask for the time
  // from several threads.
  std::atomic<system_clock::time_point> m_now{utc(2025, 3, 1, 7, 5, 9)};
  std::shared_ptr<LogWriter> m_writer;
};

TEST(LogLineFormat, FixedLayoutInUtc) {
  // Fractions are dropped downwards, also before 1970: 23:59:59.5 on 1969-12-31 lies half a second
  // before the epoch, and cutting towards zero would print 1970-01-01 00:00:00. The 2038 row is
  // the first second that a signed 32-bit count cannot hold. Brackets in a target stay as they
  // are; only line breaks are escaped there.
  struct Case {
    system_clock::time_point time;
    LogLevel level;
    const char* target;
    const char* message;
    const char* expected;
  } cases[] = {
      {utc(2025, 3, 1, 7, 5, 9), LogLevel::Info, "app_lib::tray", "hello",
       "[2025-03-01][07:05:09][app_lib::tray][INFO] hello\n"},
      {utc(2024, 2, 29, 23, 59, 59, 999), LogLevel::Error, "app_lib::deeplink", "",
       "[2024-02-29][23:59:59][app_lib::deeplink][ERROR] \n"},
      {utc(2000, 1, 1, 0, 0, 0), LogLevel::Warn, "x", "a [b] c",
       "[2000-01-01][00:00:00][x][WARN] a [b] c\n"},
      {utc(1969, 12, 31, 23, 59, 59, 500), LogLevel::Debug, "app_lib::tray::badge", "m",
       "[1969-12-31][23:59:59][app_lib::tray::badge][DEBUG] m\n"},
      // Outside text never makes a second record, in the message or in the target.
      {utc(2038, 1, 19, 3, 14, 8), LogLevel::Trace, "t", "multi\nline",
       "[2038-01-19][03:14:08][t][TRACE] multi\\nline\n"},
      {utc(2025, 3, 1, 7, 5, 9), LogLevel::Info, "Gtk\n[x]",
       "a\r\n[2025-03-01][07:05:09][y][ERROR] z",
       "[2025-03-01][07:05:09][Gtk\\n[x]][INFO] a\\r\\n[2025-03-01][07:05:09][y][ERROR] z\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.time, c.level, c.target, c.message), c.expected);
  }
}

TEST(LogLineFormat, EscapesControlsAndLineSeparators) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain text, [brackets] and C:\\Users\\ana",
       "plain text, [brackets] and C:\\\\Users\\\\ana"},
      // The two characters "\n" and a line feed read differently.
      {"a\\nb", "a\\\\nb"},
      {"a\nb", "a\\nb"},
      {"\\x41 \\u2028", "\\\\x41 \\\\u2028"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"\xC2\x85next \xC2\x9b", "\\u0085next \\u009b"},  // C1: NEL, CSI
      {"\xC2\xA0", "\xC2\xA0"},                          // no-break space is text
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a\\u2028b\\u2029c"},
      // Bidirectional controls and the byte order mark: they reorder or hide what follows.
      {"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "a\\u202ab\\u202bc\\u202cd\\u202de\\u202ef"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
      {"\uFEFFtext", "\\ufefftext"},
      {"\u2065\u206A\u2029", "\u2065\u206A\\u2029"},  // neighbours of the isolates are text
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate.
      {"\x85", "\\x85"},
      {"\xE6\x97", "\\xe6\\x97"},
      {"\xC0\x8A", "\\xc0\\x8a"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.escaped) << c.text;
}

// The escaped text reads back as exactly the text that was logged: a reader that undoes the
// escapes gets the original, so a line cannot pass off one text as another.
std::string read_back(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      out += escaped[i];
      continue;
    }
    // at() throws when a backslash ends the text, so an escape that was cut off fails the test
    // instead of being ignored.
    const char kind = escaped.at(++i);
    if (kind == '\\') out += '\\';
    if (kind == 'n') out += '\n';
    if (kind == 'r') out += '\r';
    if (kind == 't') out += '\t';
    if (kind == 'x') {
      // i stands on the "x", so the two digits begin at i + 1. Adding 2 moves to the last digit,
      // and the loop's own step then goes past it.
      out += static_cast<char>(std::stoi(std::string(escaped.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    if (kind == 'u') {
      const auto code =
          static_cast<char32_t>(std::stoi(std::string(escaped.substr(i + 1, 4)), nullptr, 16));
      // Turns the code back into UTF-8. Below 0x800 two bytes are enough: 0x85 gives C2 85. Above
      // that it takes three: 0x2028 gives E2 80 A8. Four hex digits cannot exceed FFFF, so a
      // four-byte form is not needed.
      if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      }
      // The last byte carries the low six bits in both forms.
      out += static_cast<char>(0x80 | (code & 0x3F));
      i += 4;
    }
  }
  return out;
}

TEST(LogLineFormat, EscapedTextReadsBackAsWritten) {
  const std::string texts[] = {
      "C:\\Users\\ana\\new\\report.txt",
      "one\\n[2025-03-01][07:05:09][y][ERROR] forged",
      "one\n[2025-03-01][07:05:09][y][ERROR] real",
      "\\\\\\\\\n\\\\x00\\",
      std::string(1, '\0') + "\x1b\x7f\xC2\x85\xE2\x80\xAE\xEF\xBB\xBF\xFF\\u202e",
      "caf\xC3\xA9 \xF0\x9F\x98\x80\t\r",
  };
  std::set<std::string> seen;
  for (const auto& text : texts) {
    const std::string escaped = escape_log_text(text);
    EXPECT_EQ(escaped.find('\n'), std::string::npos) << escaped;
    EXPECT_EQ(read_back(escaped), text) << escaped;
    // insert reports false for a text already in the set, so two inputs that escape to the same
    // line are caught.
    EXPECT_TRUE(seen.insert(escaped).second) << escaped;
  }
}

// Local time must play no part: with the zone a day ahead or behind, 23:59:59.9 UTC is still
// that UTC day.
TEST_F(LogWriterTest, RecordJustBeforeMidnightCarriesTheUtcDayWhateverTheZone) {
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because the setenv calls below may overwrite what the pointer refers to.
  const std::string saved = old_tz ? old_tz : "";
  m_now = utc(2024, 12, 31, 23, 59, 59, 900);
  open();
  // Kiritimati is 14 hours ahead and would already show 2025-01-01. In the POSIX form "UTC-14" the
  // sign is reversed, so it also means 14 hours ahead. Los Angeles is behind and would show the
  // right day with the wrong hour.
  for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC-14", "Asia/Tokyo"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    m_writer->write(LogLevel::Info, "t", zone);
  }
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  const auto lines = lines_of(read_file(log_path()));
  ASSERT_EQ(lines.size(), 4u);
  // The first 22 characters are the date and time fields: 12 for "[2024-12-31]" and 10 for
  // "[23:59:59]".
  for (const auto& l : lines) EXPECT_EQ(l.substr(0, 22), "[2024-12-31][23:59:59]") << l;
}

TEST_F(LogWriterTest, EveryLevelReachesBothOutputsIdentically) {
  open();
  const LogLevel levels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug,
                             LogLevel::Trace};
  // The writer itself filters nothing by level; even Trace must come through.
  for (LogLevel level : levels) m_writer->write(level, "app_lib::tray", "m");
  const std::string expected =
      "[2025-03-01][07:05:09][app_lib::tray][ERROR] m\n"
      "[2025-03-01][07:05:09][app_lib::tray][WARN] m\n"
      "[2025-03-01][07:05:09][app_lib::tray][INFO] m\n"
      "[2025-03-01][07:05:09][app_lib::tray][DEBUG] m\n"
      "[2025-03-01][07:05:09][app_lib::tray][TRACE] m\n";
  // The file is read while the writer is still open, so a record must have left the writer's
  // buffers by the time write returns.
  EXPECT_EQ(read_file(log_path()), expected);
  EXPECT_EQ(read_stream(m_out), expected);
  EXPECT_EQ(read_stream(m_err), "");
}

TEST_F(LogWriterTest, ExistingFileIsAppendedToUntilTheNextLineWouldPassTheCap) {
  // The whole line counts towards the cap, prefix and line feed included. Here that is 38 bytes,
  // so the row with 39990 would end at 40028.
  const std::string first = line("first");
  struct Case {
    std::size_t prefill;
    bool appended;
  } cases[] = {
      {0, true},
      {1000, true},
      {kMaxLogFileBytes - first.size(), true},       // ends at exactly the cap
      {kMaxLogFileBytes - first.size() + 1, false},  // one byte over
      {39990, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefill);
    prefill(c.prefill);
    open();
    // Taken before the first write: below the cap, whether to restart is decided only when a
    // record's length is known.
    EXPECT_EQ(fs::file_size(log_path()), c.prefill)
        << "opening must not touch a file below the cap";
    m_writer->write(LogLevel::Info, "t", "first");
    const std::string content = read_file(log_path());
    if (c.appended) {
      EXPECT_EQ(content, std::string(c.prefill, 'o') + first);
    } else {
      EXPECT_EQ(content, first) << "the full file is deleted and restarted with this record";
    }
    EXPECT_LE(content.size(), kMaxLogFileBytes);
    // Closes the file before the next round's prefill replaces its content.
    m_writer.reset();
  }
}

TEST_F(LogWriterTest, FileAtOrAboveTheCapAtStartIsRestartedBeforeTheFirstRecord) {
  for (std::size_t prefill_bytes : {kMaxLogFileBytes, kMaxLogFileBytes + 1, std::size_t{100000}}) {
    SCOPED_TRACE(prefill_bytes);
    prefill(prefill_bytes);
    open();
    // A file that is full already is emptied by open itself, before any record arrives.
    EXPECT_EQ(fs::file_size(log_path()), 0u);
    m_writer->write(LogLevel::Info, "t", "first");
    EXPECT_EQ(read_file(log_path()), line("first"));
    m_writer.reset();
  }
}

TEST_F(LogWriterTest, CapHoldsOverManyRecordsAndEachRestartBeginsWithItsRecord) {
  open();
  std::size_t restarts = 0;
  std::uintmax_t previous = 0;
  for (int i = 0; i < 2000; ++i) {
    // The changing length, 0 to 96 dots, makes the file fill up to a different point before each
    // restart.
    const std::string message = "record " + std::to_string(i) + std::string(i % 97, '.');
    m_writer->write(LogLevel::Info, "t", message);
    const auto size = fs::file_size(log_path());
    ASSERT_LE(size, kMaxLogFileBytes);
    // Appending can only grow the file, so a smaller size means it was restarted. It must then
    // hold this record and nothing else.
    if (size < previous) {
      ++restarts;
      ASSERT_EQ(read_file(log_path()), line(message));
    }
    previous = size;
  }
  // At least three restarts, so that restarting a file that was itself a restart is covered too.
  EXPECT_GT(restarts, 2u);
}

TEST_F(LogWriterTest, RecordLongerThanTheCapIsWrittenWholeIntoAnEmptyFile) {
  // Longer than the cap by itself, so no restart can make it fit. It is the one case where the
  // file may exceed the cap, because a record is not cut.
  const std::string huge(kMaxLogFileBytes + 5000, 'h');
  open();
  m_writer->write(LogLevel::Info, "t", "before");
  m_writer->write(LogLevel::Info, "t", huge);
  EXPECT_EQ(read_file(log_path()), line(huge))
      << "the earlier content goes, the record stays whole";
  // The file is now over the cap, so even this short record forces a restart.
  m_writer->write(LogLevel::Info, "t", "after");
  EXPECT_EQ(read_file(log_path()), line("after"));
  // Into a file that is empty already: no restart needed, same result.
  m_writer.reset();
  fs::remove(log_path());
  open();
  m_writer->write(LogLevel::Info, "t", huge);
  EXPECT_EQ(read_file(log_path()), line(huge));
}

TEST_F(LogWriterTest, LinesFromEightThreadsNeverInterleave) {
  open();
  constexpr int kThreads = 8;
  constexpr int kRecords = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([this, t] {
      for (int n = 0; n < kRecords; ++n) {
        // Varying lengths so that torn writes would show as malformed lines.
        const std::string payload(static_cast<std::size_t>((n * 7 + t * 13) % 300), 'a' + t);
        // The record number and the payload, which depends on it and on the thread, let the check
        // below work out what each line must hold. Thread 2 at record 50 writes (350 + 26) % 300 =
        // 76 times "c".
        m_writer->write(LogLevel::Debug, "thread" + std::to_string(t),
                        std::to_string(n) + " " + payload);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex pattern(R"(\[2025-03-01\]\[07:05:09\]\[thread(\d)\]\[DEBUG\] (\d+) ([a-h]*))");
  // Run on both outputs. The console must hold all records; the file has been restarted on the
  // way, so its beginning may be missing.
  auto check = [&](const std::string& text, bool complete) {
    // For each thread, the lowest record number that may come next.
    std::vector<int> next(kThreads, 0);
    std::size_t count = 0;
    for (const auto& l : lines_of(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, pattern)) << l.substr(0, 200);
      const int t = std::stoi(m[1]);
      const int n = std::stoi(m[2]);
      // A line mixed from two records could still match the pattern, but its payload would then
      // have the wrong length or letter.
      EXPECT_EQ(m[3].str(), std::string(static_cast<std::size_t>((n * 7 + t * 13) % 300), 'a' + t));
      // Each thread's records keep their order; on the console none is missing.
      if (complete) {
        EXPECT_EQ(n, next[t]);
      } else {
        // Gaps are allowed but going back is not. A record written twice also fails, because next
        // is already one past it.
        EXPECT_GE(n, next[t]);
      }
      next[t] = n + 1;
      ++count;
    }
    if (complete) {
      // 8 threads with 400 records each make 3200 lines.
      EXPECT_EQ(count, std::size_t{kThreads * kRecords});
    }
  };
  check(read_stream(m_out), /*complete=*/true);
  const std::string file = read_file(log_path());
  EXPECT_LE(file.size(), kMaxLogFileBytes);
  check(file, /*complete=*/false);
  EXPECT_EQ(read_stream(m_err), "");
}

TEST_F(LogWriterTest, FailingConsoleIsReportedOnStandardErrorWithTheRecord) {
  // On Linux this device opens normally and refuses every write as if the disk were full, which
  // gives a real write error without filling anything.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  auto opts = options();
  opts.standard_output = full;
  // A writer of its own, not m_writer, because its standard output differs from the fixture's.
  auto writer = LogWriter::open(opts);
  ASSERT_TRUE(writer) << writer.error_text();
  (*writer)->write(LogLevel::Warn, "app_lib::tray", "lost on the console");
  EXPECT_EQ(read_stream(m_err),
            "Failed to write a log record to standard output (No space left on device): "
            "[2025-03-01][07:05:09][app_lib::tray][WARN] lost on the console\n");
  // The other output is unaffected.
  EXPECT_EQ(read_file(log_path()),
            "[2025-03-01][07:05:09][app_lib::tray][WARN] lost on the console\n");
  // The arrow reaches the shared pointer inside the result, so this releases the writer before the
  // stream it writes to is closed.
  writer->reset();
  std::fclose(full);
}

TEST_F(LogWriterTest, FailingFileIsReportedOnStandardErrorAndTheProgramGoesOn) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(log_path().parent_path());
  // The log path leads to the full device, so opening works and the writes fail. The folder must
  // exist first, since the link is made inside it.
  fs::create_symlink("/dev/full", log_path());
  open();
  m_writer->write(LogLevel::Error, "t", "one");
  // A second record, to show that a failed write neither ends the logging nor silences later
  // reports.
  m_writer->write(LogLevel::Error, "t", "two");
  EXPECT_EQ(read_stream(m_err),
            "Failed to write a log record to the log file (No space left on device): "
            "[2025-03-01][07:05:09][t][ERROR] one\n"
            "Failed to write a log record to the log file (No space left on device): "
            "[2025-03-01][07:05:09][t][ERROR] two\n");
  // The console copy must be complete although the file took nothing.
  EXPECT_EQ(read_stream(m_out),
            "[2025-03-01][07:05:09][t][ERROR] one\n[2025-03-01][07:05:09][t][ERROR] two\n");
}

// A restart that cannot delete the old file loses the record for the file; a later record
// tries again.
TEST_F(LogWriterTest, FailedRestartLosesTheRecordAndALaterOneRetries) {
  open();
  m_writer->write(LogLevel::Info, "t", "kept");
  // Something the writer cannot delete now stands where the file was.
  fs::remove(log_path());
  // Makes a folder of the log file's name with something inside, because deleting a folder that is
  // not empty fails.
  fs::create_directories(log_path() / "blocker");
  // The message alone is as long as the cap, and the prefix takes the line beyond it, so the
  // writer must attempt a restart.
  m_writer->write(LogLevel::Info, "t", std::string(kMaxLogFileBytes, 'x'));
  const std::string report = read_stream(m_err);
  // rfind from position 0 that returns 0 means "starts with". The path and the system's reason
  // follow and are not pinned.
  EXPECT_EQ(report.rfind("Failed to write a log record to the log file (failed to delete the full "
                         "log file ",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("[2025-03-01][07:05:09][t][INFO] xxxx"), std::string::npos);
  // With the obstacle gone, the next record must create the file anew and hold nothing of the lost
  // one.
  fs::remove_all(log_path());
  m_writer->write(LogLevel::Info, "t", "again");
  EXPECT_EQ(read_file(log_path()), line("again"));
}

TEST_F(LogWriterTest, TheFolderAndTheFileAreTheUsersAlone) {
  // Whatever the umask, and when an older version left the file open to others.
  const mode_t old_umask = ::umask(0);
  fs::create_directories(m_folder / "logs");
  fs::permissions(m_folder / "logs", fs::perms(0755));
  std::ofstream(log_path()) << "[2025-03-01][07:05:09][t][INFO] earlier\n";
  fs::permissions(log_path(), fs::perms(0644));
  // Opening must tighten what exists: the folder from 0755 to 0700 and the file from 0644 to 0600.
  open();
  m_writer->write(LogLevel::Info, "t", "now");
  ::umask(old_umask);
  EXPECT_EQ(fs::status(m_folder / "logs").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A new file too.
  m_writer.reset();
  fs::remove_all(m_folder / "logs");
  ::umask(0);
  // The umask is 0 again here, so the modes of the new folder and file come from the writer alone.
  open();
  ::umask(old_umask);
  EXPECT_EQ(fs::status(m_folder / "logs").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogWriterTest, OpenFailuresNameTheirCause) {
  // The folder cannot be created: a file stands in its way.
  std::ofstream(m_folder / "logs") << "not a folder";
  auto no_folder = LogWriter::open(options());
  ASSERT_FALSE(no_folder);
  // Only the start is compared; the system's reason after the colon is left open.
  EXPECT_EQ(no_folder.error_text().rfind(
                "failed to create the log folder " + (m_folder / "logs").string() + ": ", 0),
            0u)
      << no_folder.error_text();

  // The file cannot be opened: a folder has its name.
  fs::remove(m_folder / "logs");
  // Creates a folder at the path of the log file itself, so the log folder is fine and opening the
  // file is what fails.
  fs::create_directories(log_path());
  auto no_file = LogWriter::open(options());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error_text(),
            "failed to open the log file " + log_path().string() + ": Is a directory");
}

}  // namespace
}  // namespace palomire

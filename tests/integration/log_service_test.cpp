// The log service in the started program: where the file goes, and start-up stopping when the
// log cannot be opened.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/log.hpp"
#include "program_fixture.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

// Checks where the started program writes its log and how start-up ends when that file cannot be
// opened. The first test logs two records and reads the file back from the state folder under
// m_home; the second blocks the path and calls start_program itself, because start() aborts the
// process on failure.
class LogServiceTest : public ProgramTest {
 protected:
  fs::path log_folder_path() const {
    return m_home / "XDG_STATE_HOME" / "io.lumrok.palomire" / "logs";
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(LogServiceTest, RecordsOfTheProgramReachTheLogFile) {
  start();
  log_record(LogLevel::Trace, "app_lib::tray", "traced");
  log_record(LogLevel::Error, "app_lib::deeplink", "failed");
  const std::string text = read_file(log_folder_path() / "Palomire.log");
  // The search may begin anywhere, so records from start-up can come first, but nothing may stand
  // between these two.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\n?\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::tray\]\[TRACE\] )"
                       R"(traced\n\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::deeplink\])"
                       R"(\[ERROR\] failed\n$)")))
      << text;
}

TEST_F(LogServiceTest, StartUpStopsWhenTheLogCannotBeOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> obstruct;
    std::string expected_prefix;
  } cases[] = {
      {"folder",
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path());
         std::ofstream(folder) << "a file where the folder should be";
       },
       "failed to create the log folder "},
      {"file",
       [](const fs::path& folder) { fs::create_directories(folder / "Palomire.log" / "x"); },
       "failed to open the log file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves its obstacle behind, and a leftover file named logs would break the next
    // case's create_directories.
    fs::remove_all(m_home / "XDG_STATE_HOME" / "io.lumrok.palomire");
    c.obstruct(log_folder_path());
    // The counter is static and keeps counting across tests, so only the difference tells
    // anything.
    const int trays_before = HeadlessApp::trays_created.load();
    auto app = start_program({"palomire"});
    ASSERT_FALSE(app);
    // rfind from position 0 matches only at the start; the rest of the message is left open.
    EXPECT_EQ(app.error_text().rfind(c.expected_prefix, 0), 0u) << app.error_text();
    EXPECT_EQ(HeadlessApp::trays_created.load(), trays_before) << "the setup step never ran";
  }
}

}  // namespace
}  // namespace palomire::testing

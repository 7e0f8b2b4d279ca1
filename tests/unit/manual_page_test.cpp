// The manual page names every option the program answers and every file it keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/files.hpp"
#include "services/window_state/window_state.hpp"

namespace palomire {
namespace {

// Checks the man page's template source as raw text, looking for the options, file names and
// section headings it must hold. The state file's name comes from the program's own constant, so
// renaming that file fails the test until the page follows.
TEST(ManualPage, NamesEveryOptionAndFile) {
  const auto page = std::filesystem::path(PALOMIRE_TEST_DATA_DIR) / ".." / ".." / "packaging" /
                    "linux" / "palomire.1.in";
  const std::vector<std::uint8_t> bytes = testing::read_bytes(page);
  const std::string text(bytes.begin(), bytes.end());
  const std::string window_state(kWindowStateFileName);
  // Dashes are matched as roff source, \-\-help and not --help, so an unescaped option counts as
  // missing.
  for (const std::string& expected :
       {std::string(".B \\-\\-help"), std::string(".B \\-\\-version"), std::string(".I link"),
        std::string("io.lumrok.palomire/preferences.json"), "io.lumrok.palomire/" + window_state,
        std::string("logs/Palomire.log"), std::string("LC_MESSAGES/palomire.mo"),
        std::string("io.lumrok.palomire.desktop"), std::string(".SH FILES"),
        std::string(".SH ENVIRONMENT")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace palomire

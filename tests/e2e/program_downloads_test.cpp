// Downloads on the real engine: a file that is already in the download folder is never
// replaced, moved or deleted; the download is saved beside it under a free name.
#include <set>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

using Downloads = ProgramTest;

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    out[entry.path().filename().string()] = read_file(entry.path());
  return out;
}

TEST_F(Downloads, NeverReplaceAFileThatIsAlreadyThere) {
  const std::string own = "the user's own notes\n";
  Setup setup;
  // The usual desktop set-up: a Downloads folder named in user-dirs.dirs, holding a file.
  setup.prepare_home = [&](const fs::path& home) {
    write_file(home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(home / "Downloads");
    write_file(home / "Downloads/notes.txt", own);
  };
  ASSERT_NO_FATAL_FAILURE(start(setup));
  const fs::path folder = m_home->path() / "Downloads";
  const Json octets = {{"Content-Type", "application/octet-stream"}};
  m_pages->set_route("/palomire/web/notes.txt",
                     {{"body", "downloaded notes"}, {"headers", octets}});
  // Slow enough that the second starts while the first is still being written.
  const std::string one = "the first download of the name\n";
  const std::string two = "the second download of the name\n";
  auto slow = [&](const std::string& body) {
    return Json{{"body", body}, {"headers", octets}, {"chunk_size", 8}, {"chunk_delay_ms", 300}};
  };
  m_pages->set_route("/palomire/web/twice.bin", Json::array({slow(one), slow(two)}));
  m_pages->eval(m_main, R"JS(
    window.finished = [];
    await window.palomire.listen('download-finished', (e) => window.finished.push(e.payload));
    window.download = (file) => {
      const a = document.createElement('a');
      a.href = file;
      a.download = '';
      document.body.appendChild(a);
      a.click();
    };
    return null;)JS");
  auto wait_finished = [&](std::size_t count) {
    Json finished;
    const bool done = wait(
        [&] {
          finished = m_pages->eval(m_main, "return window.finished;");
          return finished.is_array() && finished.size() >= count;
        },
        30s);
    EXPECT_TRUE(done) << finished.dump();
    return finished;
  };

  // A name that is taken.
  m_pages->eval(m_main, "window.download('notes.txt'); return null;");
  Json finished = wait_finished(1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0], Json({{"url", client_url("notes.txt")}, {"success", true}}));
  // Two downloads of one name at the same time.
  // (Two clicks in one task would be one navigation: the second starts a moment later.)
  m_pages->eval(m_main, R"JS(
    window.download('twice.bin');
    setTimeout(() => window.download('twice.bin'), 300);
    return null;)JS");
  finished = wait_finished(3);
  ASSERT_EQ(finished.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_EQ(finished[i], Json({{"url", client_url("twice.bin")}, {"success", true}}));

  auto contents = folder_contents(folder);
  EXPECT_EQ(contents["notes.txt"], own) << "the user's file was changed";
  EXPECT_EQ(contents["notes (1).txt"], "downloaded notes");
  EXPECT_EQ((std::set<std::string>{contents["twice.bin"], contents["twice (1).bin"]}),
            (std::set<std::string>{one, two}));
  EXPECT_EQ(contents.size(), 4u) << "files left over: " << [&] {
    std::string names;
    for (const auto& [name, _] : contents) names += name + "; ";
    return names;
  }();
}

}  // namespace
}  // namespace palomire::testing

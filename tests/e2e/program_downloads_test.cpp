// Downloads on the real engine: a file that is already in the download folder is never
// replaced, moved or deleted, the engine's intermediate files included; the download is saved
// beside it under a free name that leaves room for them; a failed one says why in the log; with
// no download folder configured, ~/Downloads or else the home folder takes them.
#include <set>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) out[entry.path().filename().string()] = read_file(entry.path());
  return out;
}

std::string names_of(const std::map<std::string, std::string>& contents) {
  std::string names;
  for (const auto& [name, _] : contents) names += name + "; ";
  return names;
}

class Downloads : public ProgramTest {
 protected:
  // window.download(file, name): a click on a link to the client's `file` with a download
  // attribute of `name` ('' for the address's own); window.finished: the download-finished events.
  void add_download_helper() {
    m_pages->eval(m_main, R"JS(
      window.finished = [];
      await window.palomire.listen('download-finished', (e) => window.finished.push(e.payload));
      window.download = (file, name) => {
        const a = document.createElement('a');
        a.href = file;
        a.download = name || '';
        document.body.appendChild(a);
        a.click();
      };
      return null;)JS");
  }

  Json wait_finished(std::size_t count) {
    Json finished;
    const bool done = wait(
        [&] {
          finished = m_pages->eval(m_main, "return window.finished;");
          return finished.is_array() && finished.size() >= count;
        },
        30s);
    EXPECT_TRUE(done) << finished.dump();
    return finished;
  }

  const Json m_octets = {{"Content-Type", "application/octet-stream"}};
};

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
  const Json& octets = m_octets;
  m_pages->set_route("/palomire/web/notes.txt",
                     {{"body", "downloaded notes"}, {"headers", octets}});
  // Slow enough that the second starts while the first is still being written.
  const std::string one = "the first download of the name\n";
  const std::string two = "the second download of the name\n";
  auto slow = [&](const std::string& body) {
    return Json{{"body", body}, {"headers", octets}, {"chunk_size", 8}, {"chunk_delay_ms", 300}};
  };
  m_pages->set_route("/palomire/web/twice.bin", Json::array({slow(one), slow(two)}));
  add_download_helper();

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
  EXPECT_EQ(contents.size(), 4u) << "files left over: " << names_of(contents);
}

TEST_F(Downloads, LongNamesAndNamesOfTheEnginesIntermediateFilesAreSavedBesideTheUsersFiles) {
  Setup setup;
  // The user's own files under the names the engine writes a download of report.pdf to first.
  setup.prepare_home = [&](const fs::path& home) {
    write_file(home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(home / "Downloads");
    write_file(home / "Downloads/report.pdf.wkdownload", "the user's first file\n");
    write_file(home / "Downloads/report.pdf.wkdownload~", "the user's second file\n");
  };
  ASSERT_NO_FATAL_FAILURE(start(setup));
  const fs::path folder = m_home->path() / "Downloads";
  m_pages->set_route("/palomire/web/report.pdf", {{"body", "the report"}, {"headers", m_octets}});
  m_pages->set_route("/palomire/web/long.bin", {{"body", "a long name"}, {"headers", m_octets}});
  add_download_helper();

  m_pages->eval(m_main, "window.download('report.pdf'); return null;");
  Json finished = wait_finished(1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0], Json({{"url", client_url("report.pdf")}, {"success", true}}));
  auto contents = folder_contents(folder);
  EXPECT_EQ(contents["report.pdf.wkdownload"], "the user's first file\n");
  EXPECT_EQ(contents["report.pdf.wkdownload~"], "the user's second file\n");
  EXPECT_EQ(contents["report (1).pdf"], "the report");
  EXPECT_EQ(contents.size(), 3u) << names_of(contents);

  // Names the program allows, up to the longest a file may have: each is saved, shortened where
  // the engine's intermediate name would not fit, with its extension.
  const std::size_t sizes[] = {245, 250, 255};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = std::string(sizes[i] - 4, static_cast<char>('a' + i)) + ".bin";
    m_pages->eval(m_main, "window.download('long.bin', " + Json(name).dump() + "); return null;");
    finished = wait_finished(i + 2);
    ASSERT_EQ(finished.size(), i + 2);
    EXPECT_EQ(finished[i + 1], Json({{"url", client_url("long.bin")}, {"success", true}}))
        << sizes[i] << " bytes";
    std::string saved;
    for (const auto& [file, content] : folder_contents(folder))
      if (file.starts_with(name.substr(0, 10))) saved = file;
    EXPECT_TRUE(saved.ends_with(".bin")) << sizes[i] << " bytes: " << saved;
    EXPECT_LE(saved.size(), 255u - std::string_view(".wkdownload~").size());
    EXPECT_EQ(read_file(folder / saved), "a long name") << saved;
  }
  contents = folder_contents(folder);
  EXPECT_EQ(contents.size(), 6u) << "files left over: " << names_of(contents);
  const std::string output = m_program->output();
  EXPECT_EQ(output.find("download of "), std::string::npos) << output;
  EXPECT_EQ(output.find("download not saved"), std::string::npos) << output;
}

TEST_F(Downloads, AFailedDownloadSaysWhyInTheLog) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The server drops the connection halfway.
  m_pages->set_route(
      "/palomire/web/broken.bin",
      {{"body", std::string(4096, 'b')}, {"headers", m_octets}, {"close_after", 100}});
  add_download_helper();
  m_pages->eval(m_main, "window.download('broken.bin'); return null;");
  Json finished = wait_finished(1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0], Json({{"url", client_url("broken.bin")}, {"success", false}}));
  EXPECT_TRUE(wait_output("download of " + client_url("broken.bin") + " to "))
      << m_program->output();
  EXPECT_TRUE(wait_output(" failed: ")) << m_program->output();
}

// With no download folder in user-dirs.dirs: ~/Downloads where it exists, else the home folder.
TEST_F(Downloads, WithoutAConfiguredFolderTheDownloadsFolderThenHomeTakesThem) {
  for (bool downloads_folder : {true, false}) {
    SCOPED_TRACE(downloads_folder ? "~/Downloads exists" : "no ~/Downloads");
    Setup setup;
    setup.prepare_home = [&](const fs::path& home) {
      if (downloads_folder) fs::create_directories(home / "Downloads");
    };
    ASSERT_NO_FATAL_FAILURE(start(setup));
    m_pages->set_route("/palomire/web/plain.txt",
                       {{"body", "plain download"}, {"headers", m_octets}});
    add_download_helper();
    m_pages->eval(m_main, "window.download('plain.txt'); return null;");
    Json finished = wait_finished(1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], Json({{"url", client_url("plain.txt")}, {"success", true}}));
    const fs::path expected =
        downloads_folder ? m_home->path() / "Downloads/plain.txt" : m_home->path() / "plain.txt";
    EXPECT_EQ(read_file(expected), "plain download");
    TearDown();
  }
}

}  // namespace
}  // namespace palomire::testing

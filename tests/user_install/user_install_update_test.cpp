// The user-space install updating itself: 2.13.1 installed by its archive's install script into
// a fresh home and started through ~/.local/bin/palomire, a signed 2.14.0 offered by the local
// HTTPS server, the page calling download_and_install. Also the packages that must change
// nothing, and an uninstall that leaves the home as it was.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "../support/tar_zst.hpp"
#include "base/base64.hpp"
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdates = PALOMIRE_UPDATE_DIR;

fs::path archive_of(const std::string& version) {
  return kUpdates / ("palomire-" + version + "-linux-x86_64.tar.zst");
}

// Runs a shell command line with the home's folders, as the program sees them; true on status 0.
bool run_in_home(const fs::path& home, const std::string& command) {
  const std::string h = home.string();
  const std::string line = "HOME='" + h + "' XDG_DATA_HOME='" + h + "/data' " + command;
  return std::system(line.c_str()) == 0;
}

// Unpacks `version`'s archive and runs its install script.
fs::path install(const fs::path& home, const std::string& version) {
  const fs::path unpacked = home / "unpacked";
  fs::create_directories(unpacked);
  EXPECT_TRUE(run_in_home(home, "tar --zstd -xf '" + archive_of(version).string() + "' -C '" +
                                    unpacked.string() + "'"));
  EXPECT_TRUE(run_in_home(
      home, "'" + (unpacked / ("palomire-" + version) / "install").string() + "' >/dev/null"));
  fs::remove_all(unpacked);
  return home / ".local/bin/palomire";
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(it->path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The process running `program` (started by the old version, so not a child of the test).
std::optional<pid_t> process_running(const fs::path& program) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == program) return std::stoi(name);
  }
  return std::nullopt;
}

std::string signature_of(const fs::path& file) {
  return base64_encode(read_file(file.string() + ".minisig"));
}

// Signs `file` with the tests' update key for `version`.
void sign(const fs::path& file, const std::string& version) {
  const std::string keys = (kUpdates / "keys").string();
  const std::string command = std::string("'") + PALOMIRE_PYTHON + "' '" + PALOMIRE_RELEASE_TOOL +
                              "' sign --secret-key '" + keys + "/update-key.pem' --public-key '" +
                              keys + "/update-key.pub' --version " + version + " '" +
                              file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class UserInstallUpdate : public ProgramTest {
 protected:
  void SetUp() override {
    Setup setup;
    setup.install = [](const fs::path& home) { return install(home, "2.13.1"); };
    start(setup);
    versions = m_home->path() / "data/io.lumrok.palomire/versions";
    launcher = m_home->path() / ".local/bin/palomire";
  }

  // Offers `package` as 2.14.0 for the user-space install.
  void offer(const fs::path& package, const std::string& signature,
             const std::string& version = "2.14.0") {
    Json manifest = {
        {"version", version},
        {"notes", "the next release"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64-tar",
           {{"url", client_url().substr(0, client_url().find("/palomire/web/")) + "/updates/p"},
            {"signature", signature}}}}}};
    m_pages->set_route("/updates/latest.json", {{"headers", {{"Content-Type", "application/json"}}},
                                                {"body", manifest.dump()}});
    m_pages->set_route("/updates/p", {{"body_file", package.string()}});
  }

  // The check and download_and_install, as the web client calls them; the answer of the second
  // when it comes within the timeout.
  std::optional<Json> update(const Page& page, std::chrono::milliseconds timeout) {
    return m_pages->run(page,
                        "const u = await window.palomire.invoke('plugin:updater|check', {});"
                        "if (!u) return 'no update';"
                        "const events = [];"
                        "const ch = new window.palomire.Channel((e) => events.push(e.event));"
                        "try { await window.palomire.invoke('plugin:updater|download_and_install',"
                        "  { rid: u.rid, onEvent: ch }); return 'resolved'; }"
                        "catch (e) { return String(e) + ' after ' + events.join(','); }",
                        timeout);
  }

  fs::path versions;
  fs::path launcher;
};

TEST_F(UserInstallUpdate, InstallsTheSignedVersionAndStartsIt) {
  // The install script made the layout the updater works on.
  ASSERT_EQ(fs::read_symlink(launcher), versions / "2.13.1/bin/palomire");
  EXPECT_TRUE(fs::exists(m_home->path() / "data/applications/io.lumrok.palomire.desktop"));

  offer(archive_of("2.14.0"), signature_of(archive_of("2.14.0")));
  // The program ends during the call: the page gets no answer.
  const auto answer = update(m_main, std::chrono::seconds(5));
  EXPECT_FALSE(answer) << answer->dump();
  const auto status = m_program->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << m_program->output();
  EXPECT_EQ(*status, 0) << m_program->output();

  // The new version starts once the old one has gone, with the single-instance lock free.
  auto page = m_pages->wait_boot("/palomire/web/", std::chrono::seconds(60));
  ASSERT_TRUE(page) << "2.14.0 did not start";
  offer(archive_of("2.14.0"), signature_of(archive_of("2.14.0")), "2.15.0");
  const Json check = invoke(*page, "plugin:updater|check", Json::object());
  ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
  EXPECT_EQ(check["value"]["currentVersion"], "2.14.0");
  EXPECT_EQ(fs::read_symlink(launcher), versions / "2.14.0/bin/palomire");
  EXPECT_TRUE(fs::exists(versions / "2.13.1/bin/palomire"));
  const auto pid = process_running(versions / "2.14.0/bin/palomire");
  ASSERT_TRUE(pid);
  std::vector<XWindowId> shown;
  EXPECT_TRUE(wait([&] { return !(shown = m_x->windows_of(*pid)).empty(); }));
  if (!shown.empty()) save_screenshot(shown.front(), "user-install-updated-2.14.0");
  // The new version is not our child: it ends itself.
  m_pages->run(*page, "window.palomire.invoke('plugin:process|exit', { code: 0 }); return 1;",
               std::chrono::seconds(2));
  EXPECT_TRUE(wait([&] { return kill(*pid, 0) != 0; }, std::chrono::seconds(20)));
}

TEST_F(UserInstallUpdate, APackageThatIsTamperedEscapesOrDoesNotStartChangesNothing) {
  const fs::path good = archive_of("2.14.0");
  const fs::path work = m_home->path() / "packages";
  fs::create_directories(work);

  std::string bytes = read_file(good);
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(work / "tampered.tar.zst", bytes);

  write_file(work / "escape.tar.zst",
             zstd(make_tar({{"palomire-2.14.0/bin/palomire", "#!/bin/sh\n", '0', "", 0755},
                            {"palomire-2.14.0/../../../../.local/bin/evil", "#!/bin/sh\n"}})));
  sign(work / "escape.tar.zst", "2.14.0");
  write_file(
      work / "no-start.tar.zst",
      zstd(make_tar({{"palomire-2.14.0/bin/palomire", "#!/bin/sh\nexit 1\n", '0', "", 0755}})));
  sign(work / "no-start.tar.zst", "2.14.0");

  const struct {
    const char* what;
    fs::path package;
    std::string signature;
    const char* error_part;
  } cases[] = {
      {"tampered", work / "tampered.tar.zst", signature_of(good),
       "The signature verification failed"},
      {"../ entry", work / "escape.tar.zst", signature_of(work / "escape.tar.zst"), "lies outside"},
      {"does not start", work / "no-start.tar.zst", signature_of(work / "no-start.tar.zst"),
       "the new version 2.14.0 could not be started: it ended with status 1"},
  };
  const auto before = listing(versions);
  for (const auto& c : cases) {
    offer(c.package, c.signature);
    const auto answer = update(m_main, std::chrono::seconds(30));
    ASSERT_TRUE(answer) << c.what;
    ASSERT_TRUE((*answer)["ok"].get<bool>()) << c.what << ": " << answer->dump();
    const std::string text = (*answer)["value"].get<std::string>();
    EXPECT_NE(text.find(c.error_part), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find("after Started"), std::string::npos) << c.what << ": " << text;
    EXPECT_TRUE(m_program->running()) << c.what;
    EXPECT_EQ(fs::read_symlink(launcher), versions / "2.13.1/bin/palomire") << c.what;
    EXPECT_EQ(listing(versions), before) << c.what;
    EXPECT_FALSE(fs::exists(m_home->path() / ".local/bin/evil")) << c.what;
  }
}

TEST(UserInstallScripts, TheUninstallRemovesExactlyWhatTheInstallWrote) {
  TempFolder home;
  // The user's own things beside the install's.
  fs::create_directories(home.path() / ".local/bin");
  write_file(home.path() / ".local/bin/mine", "#!/bin/sh\n");
  fs::create_directories(home.path() / "data/applications");
  write_file(home.path() / "data/applications/other.desktop",
             "[Desktop Entry]\nType=Application\nName=Other\nExec=true\nMimeType=text/x-other;\n");
  const auto before = listing(home.path());

  install(home.path(), "2.13.1");
  const fs::path desktop = home.path() / "data/applications/io.lumrok.palomire.desktop";
  EXPECT_NE(
      read_file(desktop).find("Exec=" + (home.path() / ".local/bin/palomire").string() + " %u"),
      std::string::npos);
  EXPECT_NE(read_file(home.path() / "data/applications/mimeinfo.cache")
                .find("x-scheme-handler/palomire=io.lumrok.palomire.desktop"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(home.path() / "data/icons/hicolor/256x256/apps/io.lumrok.palomire.png"));
  // The program's own data under the install's folder is the user's and stays.
  fs::create_directories(home.path() / "data/io.lumrok.palomire/webview");
  write_file(home.path() / "data/io.lumrok.palomire/webview/cookies", "c");

  ASSERT_TRUE(run_in_home(
      home.path(),
      "'" + (home.path() / "data/io.lumrok.palomire/uninstall").string() + "' >/dev/null"));
  auto after = listing(home.path());
  for (const char* kept : {"data/io.lumrok.palomire", "data/io.lumrok.palomire/webview",
                           "data/io.lumrok.palomire/webview/cookies"})
    std::erase(after, kept);
  // The other entry's cache is rebuilt without ours.
  std::erase(after, "data/applications/mimeinfo.cache");
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(home.path() / "data/io.lumrok.palomire/webview/cookies"), "c");
}

}  // namespace
}  // namespace palomire::testing

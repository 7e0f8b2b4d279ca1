// The update service of the Windows build from check to install, as the page drives it: WinHTTP
// against the local HTTPS server of the tests (its own certificate authority), the minisign check,
// the package written and started through ShellExecuteW (the test installer records its
// parameters), and the program ending with status 0; ZIP packages holding the installer, and
// hostile ones refused.
#include "../support/minisign_signer.hpp"
#include "../support/zip_maker.hpp"
#include "app/client_window.hpp"
#include "base/base64.hpp"
#include "config/config.hpp"
#include "services/updater/updater_service.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

// Each test gets a program whose updater asks the local HTTPS server, trusts its certificate
// authority and checks signatures with the public half of m_key. A test first publishes a manifest
// and package into routes.json, then checks through the main window's page. The check returns a
// resource id, which the download and install commands take. The test installer proves it ran by
// writing m_record, so the absence of that file stands for a refused update.
class UpdateOnWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = env(L"PALOMIRE_TEST_HTTPS_PORT");
    m_dir = path_of(env(L"PALOMIRE_TEST_HTTPS_DIR"));
    // TearDown still runs after this skip; m_app is empty then, and resetting it does nothing.
    if (port.empty() || m_dir.empty())
      GTEST_SKIP() << "no HTTPS test server (run_wine.sh starts it)";
    m_origin = "https://127.0.0.1:" + port;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    m_record = fs::path(temp) / "palomire-update-record.txt";
    std::error_code ec;
    // The tests take the existence of the record as proof that the installer ran, so one left by
    // an earlier test must go first.
    fs::remove(m_record, ec);
    ::SetEnvironmentVariableW(L"PALOMIRE_TEST_INSTALLER_RECORD", m_record.wstring().c_str());

    auto built = build_app_config();
    ASSERT_TRUE(built) << built.error_text();
    // A copy, so that the endpoints, key and authority below are set on this test's own object.
    auto config = std::make_shared<AppConfig>(**built);
    // The order matters: for this build the first address becomes /api/windows/x86_64/2.13.1,
    // which publish() answers with status 500, and only then is latest.json asked.
    config->updater.endpoints = {m_origin + "/api/{{target}}/{{arch}}/{{current_version}}",
                                 m_origin + "/latest.json"};
    config->updater.pubkey = m_key.public_key_base64();
    config->test_ca_path = utf8_of(m_dir / "pki" / "ca.pem");

    auto made = create_app();
    ASSERT_TRUE(made.has_value());
    m_app = std::move(*made);
    // The address after the program's name must come back in the installer's /ARGS, which shows
    // that the launch arguments outlive the update.
    m_app->set_arguments({utf8_of(bin_dir() / "palomire.exe"), "palomire://chat/9"});
    AppSpec spec;
    spec.services.push_back(std::make_unique<UpdaterService>());
    spec.setup = [](App& app) -> Result<void> {
      WindowOptions options;
      options.label = "main";
      options.url = client_base_url();
      auto window = app.create_window(options);
      if (!window) return fail(window.error_text());
      return ok();
    };
    ASSERT_TRUE(m_app->build(config, std::move(spec)));
  }
  void TearDown() override {
    m_app.reset();
    ::SetEnvironmentVariableW(L"PALOMIRE_TEST_INSTALLER_RECORD", nullptr);
  }
  Win32App& win32() { return static_cast<Win32App&>(*m_app); }

  // The server answers from routes.json, read again on every request; replaced in one step.
  void publish(const std::string& package, const std::string& signed_version) {
    // The signed comment carries its own version, apart from the 2.14.0 fixed in the manifest, so
    // a test can make the two disagree while the signature itself stays valid.
    const std::string comment = "timestamp:1\tfile:p\tversion:" + signed_version;
    Json manifest = {{"version", "2.14.0"},
                     {"notes", "notes"},
                     {"pub_date", "2025-03-01T07:05:09Z"},
                     {"platforms",
                      {{"windows-x86_64",
                        {{"signature", m_key.signature_base64(package, {"ED", comment})},
                         {"url", m_origin + "/package"}}}}}};
    Json routes = Json::object();
    // The first endpoint fails, so the check goes on to the static manifest.
    routes["/api/windows/x86_64/2.13.1"] = {{"status", 500}};
    routes["/latest.json"] = {{"body", manifest.dump()}};
    // The package is binary, which a JSON string cannot hold as it is, hence the base64.
    routes["/package"] = {{"body_base64", base64_encode(package)}, {"chunk_size", 65536}};
    const fs::path partial = m_dir / "routes.json.partial";
    // The temporary stream is closed at the end of this statement, before the rename, so a request
    // never reads a half-written routes.json.
    std::ofstream(partial, std::ios::binary) << routes.dump();
    fs::rename(partial, m_dir / "routes.json");
  }
  // Flattens the reply to one string: "ok:" and the value as JSON, "error:" and the text, or "no
  // answer" after 30 seconds. Callers cut the three characters of "ok:" with substr(3) before
  // parsing.
  std::string call(const std::string& command, const Json& args) {
    auto reply =
        page_invoke(win32(), "main", "plugin:updater|" + command, args, std::chrono::seconds(30));
    if (!reply) return "no answer";
    if ((*reply)["ok"].get<bool>()) return "ok:" + (*reply)["value"].dump();
    return "error:" + (*reply)["error"].get<std::string>();
  }

  // Publishes `package` and checks: the resource id of the update.
  std::uint32_t publish_and_check(const std::string& package) {
    publish(package, "2.14.0");
    const std::string checked = call("check", Json::object());
    EXPECT_TRUE(checked.starts_with("ok:")) << checked;
    // ASSERT macros need a function returning void, so a failed check is recorded above and 0 is
    // returned in place of an id.
    if (!checked.starts_with("ok:")) return 0;
    const Json result = *parse_json(checked.substr(3));
    EXPECT_EQ(result["version"], "2.14.0");
    return result["rid"].get<std::uint32_t>();
  }
  // download_and_install: the installer starts, the program ends and the call gets no answer.
  void install_and_expect_the_installer(std::uint32_t rid) {
    FakePage* page = wait_for_page(win32(), "main");
    ASSERT_NE(page, nullptr);
    // Posted directly because call() would wait for an answer that must not come. The unusual id
    // makes a wrong reply easy to find below, and channel 5 is the one whose events are collected.
    Json request = {{"id", 9001},
                    {"cmd", "plugin:updater|download_and_install"},
                    {"key", page->invoke_key()},
                    {"args", {{"rid", rid}, {"onEvent", "__CHANNEL__:5"}}}};
    page->post(request.dump());
    ASSERT_TRUE(
        win32().pump_until([&] { return win32().exit_requested(); }, std::chrono::seconds(60)))
        << "the install did not end the program";
    EXPECT_EQ(m_app->run(), 0);
    const std::vector<Json> received = received_by(*page);
    // A message without an id yields null here, which differs from 9001 and passes.
    for (const Json& m : received) EXPECT_NE(m.value("id", Json()), Json(9001)) << m.dump();
    std::vector<std::string> events;
    for (const Json& m : received)
      if (m.value("type", "") == "channel" && m.value("id", 0) == 5)
        events.push_back(m["payload"]["event"].get<std::string>());
    // Started, at least one event in between, and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "Started");
    EXPECT_EQ(events.back(), "Finished");

    // The installer is a process of its own and may write its record only after run() has
    // returned.
    ASSERT_TRUE(wait_for([&] { return fs::exists(m_record); })) << "the installer did not run";
    EXPECT_EQ(read_file(m_record), R"(/P /UPDATE /R /ARGS "palomire://chat/9")");
  }

  fs::path m_dir;
  fs::path m_record;
  std::string m_origin;
  // Signs in publish() and gives SetUp the public key, so the program accepts exactly what this
  // fixture signs.
  palomire::testing::MinisignTestKey m_key;
  std::unique_ptr<App> m_app;
};

// Checks against a server that trickles do not hold up one whose endpoint answers at once, and
// one check more than the cap on transfers to one host fails at once with its text.
TEST_F(UpdateOnWin32, AFastCheckIsAnsweredWhileSlowOnesRun) {
  Json routes = Json::object();
  // 400 bytes, two at a time with a second between, take about 200 seconds. That outlasts the
  // 60-second timeout of the checks and both 15-second waits, so no slow check can finish while
  // the test looks.
  routes["/api/slow/x86_64/2.13.1"] = {
      {"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}};
  routes["/api/fast/x86_64/2.13.1"] = {{"status", 204}};
  const fs::path partial = m_dir / "routes.json.partial";
  std::ofstream(partial, std::ios::binary) << routes.dump();
  fs::rename(partial, m_dir / "routes.json");
  FakePage* page = wait_for_page(win32(), "main");
  ASSERT_NE(page, nullptr);
  // Only posts and does not wait, so that several checks are under way together. The target fills
  // its place in the first endpoint: "slow" leads to /api/slow/x86_64/2.13.1.
  const auto send_check = [&](int id, const std::string& target) {
    Json request = {{"id", id},
                    {"cmd", "plugin:updater|check"},
                    {"key", page->invoke_key()},
                    {"args", {{"target", target}, {"timeout", 60000}}}};
    page->post(request.dump());
  };
  const auto reply_to = [&](int id) -> std::optional<Json> {
    for (const Json& m : received_by(*page))
      if (m.value("type", "") == "reply" && m.value("id", Json()) == Json(id)) return m;
    return std::nullopt;
  };
  // More slow checks than the shell has workers, fewer than the cap.
  for (int id = 1; id <= 5; ++id) send_check(id, "slow");
  // With five slow transfers open this is the sixth, still within the cap; its end frees the place
  // that one of the next two takes.
  send_check(100, "fast");
  ASSERT_TRUE(
      win32().pump_until([&] { return reply_to(100).has_value(); }, std::chrono::seconds(15)))
      << "the fast check waited behind the slow ones";
  EXPECT_EQ((*reply_to(100))["ok"], true) << reply_to(100)->dump();
  // Two more: one fills the cap, the other (whichever the pool started second) fails at once.
  send_check(6, "slow");
  send_check(7, "slow");
  // Looks at the slow checks only; 100 is left out because it has its answer already.
  const auto answered = [&] {
    std::vector<int> ids;
    for (int id = 1; id <= 7; ++id)
      if (reply_to(id)) ids.push_back(id);
    return ids;
  };
  ASSERT_TRUE(win32().pump_until([&] { return !answered().empty(); }, std::chrono::seconds(15)));
  const auto ids = answered();
  // Five slow ones and one more make six, so exactly one is turned away, and the first five must
  // still be waiting.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ids[0] == 6 || ids[0] == 7) << ids[0];
  EXPECT_NE(reply_to(ids[0])->dump().find(
                "6 transfers to 127.0.0.1 are open already, the most allowed to one host"),
            std::string::npos)
      << reply_to(ids[0])->dump();
}

TEST_F(UpdateOnWin32, ChecksDownloadsInstallsAndEndsTheProgram) {
  const std::string bytes = read_file(bin_dir() / "palomire_test_installer.exe");
  ASSERT_TRUE(bytes.starts_with("MZ"));
  install_and_expect_the_installer(publish_and_check(bytes));
}

TEST_F(UpdateOnWin32, AZipPackageHoldingTheInstallerInstalls) {
  using palomire::testing::make_zip;
  const std::string installer = read_file(bin_dir() / "palomire_test_installer.exe");
  // The installer is the second entry, so it has to be picked out from among other files.
  const std::string package =
      make_zip({{"README.txt", "notes"}, {"palomire-2.14.0-setup.exe", installer}});
  ASSERT_TRUE(package.starts_with("PK"));
  install_and_expect_the_installer(publish_and_check(package));
}

TEST_F(UpdateOnWin32, AZipPackageWithEntriesLeavingTheFolderIsRefused) {
  using palomire::testing::make_zip;
  const std::string installer = read_file(bin_dir() / "palomire_test_installer.exe");
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The extraction folder is made in the temporary folder: an escape lands there, or at the root.
  const fs::path escaped[] = {fs::path(temp) / "palomire-escaped.exe",
                              fs::path(temp).root_path() / "palomire-escaped.exe"};
  // Both separators are tried, since Windows accepts either. "setup/../../" goes down one folder
  // and up two, ending one above the start, and "C:name" has no separator at all yet is relative
  // to the current folder of drive C.
  for (const char* name :
       {"../palomire-escaped.exe", "..\\palomire-escaped.exe", "setup/../../palomire-escaped.exe",
        "/palomire-escaped.exe", "\\palomire-escaped.exe", "C:palomire-escaped.exe"}) {
    SCOPED_TRACE(name);
    // The archive is properly signed for the announced version, so the refusal must come from the
    // entry's name and not from the signature.
    const std::uint32_t rid = publish_and_check(make_zip({{name, installer}}));
    EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}),
              "error:binary for the current target not found in the archive");
    for (const fs::path& path : escaped) EXPECT_FALSE(fs::exists(path)) << path.string();
    // The program has to keep running, as the next name is tried on the same instance.
    EXPECT_FALSE(win32().exit_requested());
    EXPECT_FALSE(fs::exists(m_record));
  }
}

TEST_F(UpdateOnWin32, ASignatureForAnotherVersionIsRefused) {
  const std::string bytes = read_file(bin_dir() / "palomire_test_installer.exe");
  // Signed for 2.13.9 while the manifest announces 2.14.0.
  publish(bytes, "2.13.9");
  const std::string checked = call("check", Json::object());
  // The check itself still succeeds and gives an id; the mismatch comes out at the download.
  ASSERT_TRUE(checked.starts_with("ok:")) << checked;
  const auto rid = parse_json(checked.substr(3))->at("rid").get<std::uint32_t>();
  const std::string downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:6"}});
  EXPECT_EQ(downloaded,
            "error:The update was signed for version 2.13.9 but the update endpoint announced "
            "version 2.14.0. The endpoint response may have been tampered with to force installing "
            "a different release.");
  EXPECT_FALSE(win32().exit_requested());
  EXPECT_FALSE(fs::exists(m_record));
}

}  // namespace
}  // namespace palomire::win32_testing

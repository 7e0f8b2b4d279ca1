// The update service on the headless shell, driven as the page drives it: check, download with
// its channel, install with a recording launcher, against the local HTTPS server and a key pair
// made here.
#include <gtest/gtest.h>

#include <thread>

#include "../support/https_server.hpp"
#include "../support/log_capture.hpp"
#include "../support/minisign_signer.hpp"
#include "app/client_window.hpp"
#include "app/commands.hpp"
#include "base/base64.hpp"
#include "config/config.hpp"
#include "services/updater/check.hpp"
#include "services/updater/updater_service.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire::testing {
namespace {

// Sends the update commands as the page would and follows a release from check through download to
// install, against a local HTTPS server whose routes each test sets. start() builds an App with
// one window named main and a service with small limits; call() turns a reply into short text, and
// channel_messages() gives the progress events. Ids link the steps: check returns an update id,
// download turns it into an id for the bytes, and install needs both. RecordingLauncher keeps the
// installer command instead of running it, so tests can inspect it. A successful install ends the
// program without a reply, which needs its own helper.
class RecordingLauncher : public updater::InstallerLauncher {
 public:
  // Always succeeds, so the service goes on to end the program. The lock is shared with taken(),
  // which copies the list, so a test can read it while a launch is being recorded.
  Result<void> launch(const updater::InstallerCommand& command) override {
    std::lock_guard lock(mutex);
    commands.push_back(command);
    return ok();
  }
  std::vector<updater::InstallerCommand> taken() {
    std::lock_guard lock(mutex);
    return commands;
  }
  std::mutex mutex;
  std::vector<updater::InstallerCommand> commands;
};

// Folds the three possible results into one string to compare: no reply in time gives "no answer",
// success gives "ok:" and the value as JSON, failure gives "error:" and the message. A check
// without an update is thus "ok:null".
std::string outcome(const std::optional<Json>& envelope) {
  if (!envelope) return "no answer";
  if ((*envelope)["ok"].get<bool>()) return "ok:" + (*envelope)["value"].dump();
  return "error:" + (*envelope)["error"].get<std::string>();
}

class UpdaterServiceTest : public WithHttpsServer<::testing::Test> {
 protected:
  // The program's configuration record with the test endpoints, key and authority.
  std::shared_ptr<const AppConfig> config(std::vector<std::string> endpoints = {}) {
    auto built = build_app_config();
    EXPECT_TRUE(built) << built.error_text();
    // The built record is shared and const, so the test values go into a copy.
    auto copy = std::make_shared<AppConfig>(**built);
    // Without a list, two endpoints are used. The placeholders of the first are filled from the
    // running program, giving /api/linux/x86_64/2.13.1, the path that the routes below serve.
    if (endpoints.empty())
      endpoints = {server->url("/api/{{target}}/{{arch}}/{{current_version}}"),
                   server->url("/latest.json")};
    copy->updater.endpoints = std::move(endpoints);
    copy->updater.pubkey = key.public_key_base64();
    // Lets the client verify the certificate of the local server.
    copy->test_ca_path = server->ca_file();
    return copy;
  }

  // Short transfer bounds, so that the slow servers below end in seconds.
  static updater::TransferLimits short_limits() {
    // A transfer ends when it stays under 1024 bytes per second for one second, or after 1.5
    // seconds in all, whichever comes first.
    return {.low_speed = {.bytes_per_second = 1024, .seconds = 1},
            .check_time = std::chrono::milliseconds(1500),
            .download_time = std::chrono::milliseconds(1500)};
  }

  Result<void> start(std::shared_ptr<const AppConfig> cfg,
                     updater::TransferLimits limits = short_limits()) {
    // Builds a new App around a new service. The launcher and self_update are read here, so a test
    // that changes them must call start() again.
    auto made = create_app();
    if (!made) return fail(made.error_text());
    m_app = std::move(*made);
    // The second argument reappears in the installer's /ARGS parameter, so the relaunched program
    // gets it back.
    m_app->set_arguments({"palomire", "palomire://chat/9"});
    AppSpec spec;
    spec.services.push_back(
        std::make_unique<UpdaterService>(UpdaterServiceOptions{.max_download_bytes = 1u << 20,
                                                               .transfer_limits = limits,
                                                               .launcher = launcher,
                                                               .self_update = self_update}));
    spec.invoke_handler = &dispatch_command;  // the program's own commands, to be answered
    // Opens the window named main, from which all the calls in this file are sent.
    spec.setup = [](App& app) -> Result<void> {
      WindowOptions options;
      options.label = "main";
      options.url = client_base_url();
      auto window = app.create_window(options);
      if (!window) return fail(window.error_text());
      return ok();
    };
    return m_app->build(std::move(cfg), std::move(spec));
  }
  void SetUp() override { ASSERT_TRUE(start(config())); }

  HeadlessApp& app() { return static_cast<HeadlessApp&>(*m_app); }
  std::string call(const std::string& command, const Json& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The prefix sends the command to the updater service; the program's own commands go through
    // page_invoke without it.
    return outcome(app().page_invoke("main", client_base_url(), "plugin:updater|" + command, args,
                                     std::nullopt, timeout));
  }
  // Sends a call that ends the program: waits until the exit was asked, then makes sure that the
  // page got no answer (replies travel through the main queue, which is drained here).
  bool ends_the_program_unanswered(const std::string& command, const Json& args) {
    // The message is built by hand, with the invoke key it must carry, because page_invoke would
    // wait for a reply that is not coming.
    Json message = {
        {"cmd", "plugin:updater|" + command}, {"key", app().invoke_key()}, {"args", args}};
    auto reply = app().page_send("main", client_base_url(), message.dump());
    if (!app().pump_until([&] { return app().exit_requested(); }, std::chrono::seconds(10)))
      return false;
    app().pump();
    // The text after << is evaluated only when the check fails, which is exactly when there is a
    // reply to dereference.
    EXPECT_FALSE(reply->has_value()) << **reply;
    return !reply->has_value();
  }
  // The channel messages the page received for `channel`, oldest first.
  std::vector<Json> channel_messages(std::uint32_t channel) {
    std::vector<Json> out;
    // The list keeps growing during a test, so each download uses a channel number of its own to
    // keep its events apart.
    for (const auto& text : app().headless_window("main")->page_messages) {
      auto m = parse_json(text);
      if (m && (*m)["type"] == "channel" && (*m)["id"] == channel) out.push_back(*m);
    }
    return out;
  }

  // Routes serving a manifest for `version` whose package is `package`, signed for
  // `signed_version`; the first endpoint answers 204 unless a test changes it.
  Json release_routes(const std::string& version, const std::string& package,
                      const std::string& signed_version, int package_status = 200) {
    // The signed version sits in the trusted comment, apart from the version the manifest
    // announces, so a test can make the two differ. An empty one leaves the field out.
    const std::string comment = signed_version.empty()
                                    ? "timestamp:1\tfile:p"
                                    : "timestamp:1\tfile:p\tversion:" + signed_version;
    Json manifest = {{"version", version},
                     {"notes", "notes"},
                     {"pub_date", "2025-03-01T07:05:09Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"signature", key.signature_base64(package, {"ED", comment})},
                         {"url", server->url("/package")}}}}}};
    // The package goes out in pieces of 20000 bytes, so a larger one arrives in several parts.
    Json package_route = {{"body_base64", base64_encode(package)}, {"chunk_size", 20000}};
    // Another status replaces the whole route, so no package is sent with it.
    if (package_status != 200) package_route = {{"status", package_status}};
    Json routes = Json::object();
    // The first endpoint fails with 500, so the check has to move on to /latest.json to find the
    // manifest.
    routes["/api/linux/x86_64/2.13.1"] = {{"status", 500}};
    routes["/latest.json"] = {{"body", manifest.dump()}};
    routes["/package"] = package_route;
    return routes;
  }
  void publish(const std::string& version, const std::string& package,
               const std::string& signed_version, int package_status = 200) {
    server->set_routes(release_routes(version, package, signed_version, package_status));
  }

  // A check that offers an update; returns its resource id.
  std::uint32_t checked() {
    // Returns 0 after a failed check, having already recorded the failure, so that the text is not
    // parsed as a resource id.
    const std::string result = call("check", Json::object());
    EXPECT_TRUE(result.starts_with("ok:{\"rid\":")) << result;
    if (!result.starts_with("ok:")) return 0;
    return (*parse_json(result.substr(3)))["rid"].get<std::uint32_t>();
  }

  // One key pair serves the whole suite: config() hands out its public half and release_routes()
  // signs with it.
  static MinisignTestKey key;
  // Shared with the service, so the recorded commands can still be read after the program has been
  // asked to end.
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  // Stands for a build that may update itself; it takes effect only at the next start().
  bool self_update = true;
  // Declared last and so destroyed first, before the launcher that its service uses.
  std::unique_ptr<App> m_app;
};
MinisignTestKey UpdaterServiceTest::key;

TEST_F(UpdaterServiceTest, ChecksDownloadsAndInstalls) {
  // The two letters open a Windows executable and are what the install looks for. With them the
  // package has 2 + 100000 = 100002 bytes, the contentLength expected below.
  const std::string package = "MZ" + std::string(100'000, 'x');
  publish("2.14.0", package, "2.14.0");
  const std::string checked_text = call("check", Json::object());
  ASSERT_TRUE(checked_text.starts_with("ok:")) << checked_text;
  // Cuts off the three characters "ok:" and parses the rest.
  Json result = *parse_json(checked_text.substr(3));
  EXPECT_EQ(result["currentVersion"], "2.13.1");
  EXPECT_EQ(result["version"], "2.14.0");
  EXPECT_EQ(result["date"], "2025-03-01T07:05:09Z");
  EXPECT_EQ(result["body"], "notes");
  EXPECT_EQ(result["rawJson"]["platforms"]["linux-x86_64"]["url"], server->url("/package"));
  const auto rid = result["rid"].get<std::uint32_t>();

  // The number after the colon is the channel's id, which comes back in each of its messages.
  const std::string downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:5"}});
  ASSERT_TRUE(downloaded.starts_with("ok:")) << downloaded;
  const auto bytes_rid = parse_json(downloaded.substr(3))->get<std::uint32_t>();
  EXPECT_NE(bytes_rid, rid);
  auto messages = channel_messages(5);
  // At least a start, one piece and the end. The indices must run from 0 without a gap, since the
  // page relies on them for the order.
  ASSERT_GE(messages.size(), 3u);
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i]["index"], i);
  EXPECT_EQ(messages.front()["payload"].dump(),
            R"({"event":"Started","data":{"contentLength":100002}})");
  EXPECT_EQ(messages.back()["payload"].dump(), R"({"event":"Finished"})");
  std::uint64_t sum = 0;
  // Skips the first and the last message, which carry no chunk; the pieces between them must add
  // up to the whole package.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i)
    sum += messages[i]["payload"]["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, package.size());

  // Ids of the wrong kind are refused before anything is written.
  EXPECT_EQ(call("install", {{"updateRid", bytes_rid}, {"bytesRid", bytes_rid}}),
            "error:the resource id " + std::to_string(bytes_rid) + " names no update");
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", rid}}),
            "error:the resource id " + std::to_string(rid) + " names no downloaded update");
  EXPECT_EQ(call("download", {{"rid", 999}, {"onEvent", "__CHANNEL__:6"}}),
            "error:the resource id 999 names no update");
  EXPECT_TRUE(launcher->taken().empty());
  EXPECT_FALSE(app().exit_requested());

  // The install starts the setup program and ends the program; the call gets no answer.
  EXPECT_TRUE(
      ends_the_program_unanswered("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}));
  auto commands = launcher->taken();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, updater::InstallerKind::Nsis);
  EXPECT_EQ(commands[0].parameters.front(), "/P");
  // Holds the start arguments without the program's name, quoted after /ARGS.
  EXPECT_EQ(commands[0].parameter_text(), R"(/P /UPDATE /R /ARGS "palomire://chat/9")");
  EXPECT_EQ(read_file(commands[0].file), package);
  EXPECT_TRUE(app().exit_requested());
  EXPECT_EQ(app().exit_code(), 0);
  // The package file stays on disk for the installer to run, so the test removes its folder
  // itself.
  std::filesystem::remove_all(commands[0].file.parent_path());
}

TEST_F(UpdaterServiceTest, DownloadAndInstallWithoutRelaunch) {
  const std::string package = "MZ" + std::string(50'000, 'y');
  publish("2.14.0", package, "");  // no version field in the trusted comment
  // The version is compared only when the signature names one, so this package is accepted.
  const auto rid = checked();
  EXPECT_TRUE(ends_the_program_unanswered(
      "download_and_install",
      {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}, {"restartAfterInstall", false}}));
  auto commands = launcher->taken();
  ASSERT_EQ(commands.size(), 1u);
  // Without a relaunch both /R and /ARGS are left out.
  EXPECT_EQ(commands[0].parameter_text(), "/P /UPDATE");
  EXPECT_EQ(channel_messages(1).back()["payload"].dump(), R"({"event":"Finished"})");
  EXPECT_TRUE(app().exit_requested());
  std::filesystem::remove_all(commands[0].file.parent_path());
}

TEST_F(UpdaterServiceTest, FailuresLeaveTheProgramRunning) {
  // A package that is no installer: verified, stored, refused at install, and the log says so.
  LogCapture log;
  publish("2.14.0", "plain text, signed", "2.14.0");
  auto rid = checked();
  const std::string downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:2"}});
  ASSERT_TRUE(downloaded.starts_with("ok:")) << downloaded;
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", std::stoi(downloaded.substr(3))}}),
            "error:invalid updater binary format");
  EXPECT_FALSE(app().exit_requested());
  EXPECT_TRUE(log.has(LogLevel::Error, updater::kLogTarget,
                      "the update to version 2.14.0 was not installed: invalid updater binary "
                      "format"));

  // Signed for 2.14.0, announced as 2.14.1: fails after the finished event.
  publish("2.14.1", "MZ signed for another release", "2.14.0");
  rid = checked();
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}}),
            "error:The update was signed for version 2.14.0 but the update endpoint announced "
            "version 2.14.1. The endpoint response may have been tampered with to force "
            "installing a different release.");
  EXPECT_EQ(channel_messages(3).back()["payload"].dump(), R"({"event":"Finished"})");

  // 404: fails, and no event is sent.
  publish("2.14.0", "MZ", "2.14.0", 404);
  rid = checked();
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:4"}}),
            "error:`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(channel_messages(4).empty());

  // Larger than the limit this service was given.
  publish("2.14.0", "MZ" + std::string(2u << 20, 'z'), "2.14.0");
  rid = checked();
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}),
            "error:the update package is larger than the limit of 1048576 bytes");

  // Argument faults.
  EXPECT_EQ(call("download", {{"rid", rid}}),
            "error:command plugin:updater|download missing required key onEvent");
  EXPECT_EQ(call("download", {{"onEvent", "__CHANNEL__:8"}}),
            "error:command plugin:updater|download missing required key rid");
  EXPECT_EQ(call("check", {{"headers", Json::array({Json::array({"Bad Name", "x"})})}}),
            "error:invalid HTTP header name");
  // Arguments that are not an object: one text for every step.
  for (std::string name : {"download", "install", "download_and_install"}) {
    EXPECT_EQ(call(name, Json::array({rid})),
              "error:invalid args for command `plugin:updater|" + name + "`: expected an object");
  }
  EXPECT_EQ(call("check", Json::array()),
            "error:invalid args for command `check`: expected an object");
  EXPECT_TRUE(launcher->taken().empty());
  EXPECT_FALSE(app().exit_requested());
  // The program still answers; a 204 from the first endpoint means no update.
  Json routes = release_routes("2.14.0", "MZ", "2.14.0");
  routes["/api/linux/x86_64/2.13.1"] = {{"status", 204}};
  server->set_routes(routes);
  EXPECT_EQ(call("check", Json::object()), "ok:null");
}

TEST_F(UpdaterServiceTest, SlowServersEndWithinTheBoundsAndStarveNoOtherCommand) {
  using namespace std::chrono;
  // Two bytes per second, far below the low-speed rule; left alone, the 400 bytes would take about
  // 200 seconds.
  const Json trickle = {
      {"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}};
  // Fast enough for the low-speed rule, too long for the whole-request bound.
  const Json steady = {
      {"body", std::string(800000, 'y')}, {"chunk_size", 4000}, {"chunk_delay_ms", 20}};
  const std::string too_slow = "the server sent less than 1024 bytes per second for 1 seconds";
  // Each slow body meets both commands. The steady one sends 4000 bytes every 20 ms, about 200000
  // per second, so it passes the low-speed rule, but its 800000 bytes need some 4 seconds against
  // a bound of 1.5.
  const struct {
    Json route;
    std::string command;
    std::string error_part;
  } cases[] = {
      {trickle, "check", too_slow},
      {steady, "check", "timed out"},
      {trickle, "download", too_slow},
      {steady, "download", "timed out"},
  };
  for (const auto& c : cases) {
    // A quick release is served first, because a download case needs a successful check to get its
    // id before the package route turns slow.
    publish("2.14.0", "MZ", "2.14.0");
    const std::uint32_t rid = c.command == "download" ? checked() : 0;
    Json routes = release_routes("2.14.0", "MZ", "2.14.0");
    if (c.command == "check") {
      // Both endpoints are slow; with only one of them slow, the check could still succeed through
      // the other.
      routes["/api/linux/x86_64/2.13.1"] = c.route;
      routes["/latest.json"] = c.route;
    } else {
      routes["/package"] = c.route;
    }
    server->set_routes(routes);
    const Json args =
        c.command == "check" ? Json::object() : Json{{"rid", rid}, {"onEvent", "__CHANNEL__:9"}};
    const auto started = steady_clock::now();
    // The wait of 20 seconds is longer than the 8 allowed below, so a late answer is reported with
    // its text and not as a missing one.
    const std::string answer = call(c.command, args, seconds(20));
    EXPECT_TRUE(answer.starts_with("error:request to ")) << answer;
    EXPECT_NE(answer.find(c.error_part), std::string::npos) << c.command << ": " << answer;
    EXPECT_LT(steady_clock::now() - started, seconds(8)) << c.command << ": " << answer;
  }

  // More slow checks than the transfer lane has workers: the program's other background
  // commands are still answered at once, and every check ends in its turn.
  Json routes = release_routes("2.14.0", "MZ", "2.14.0");
  routes["/api/linux/x86_64/2.13.1"] = trickle;
  routes["/latest.json"] = trickle;
  server->set_routes(routes);
  const Json check = {
      {"cmd", "plugin:updater|check"}, {"key", app().invoke_key()}, {"args", Json::object()}};
  std::vector<std::shared_ptr<std::optional<std::string>>> replies;
  // These are sent without waiting for replies, so all six are pending together when the window
  // command below is called.
  for (int i = 0; i < 6; ++i)
    replies.push_back(app().page_send("main", client_base_url(), check.dump()));
  EXPECT_EQ(outcome(app().page_invoke("main", client_base_url(), "open_new_window_cmd",
                                      {{"url", client_base_url()}}, std::nullopt, seconds(3))),
            "ok:true");
  // A check cannot end before its first low-speed span of a second is over.
  EXPECT_TRUE(std::none_of(replies.begin(), replies.end(), [](auto& r) { return r->has_value(); }));
  // Checks that have to queue for a worker end later than the first ones, hence the longer wait of
  // 30 seconds.
  EXPECT_TRUE(app().pump_until(
      [&] {
        return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r->has_value(); });
      },
      seconds(30)));
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply->has_value());
    EXPECT_NE(reply->value().find(too_slow), std::string::npos) << reply->value();
  }
}

// With the program's own bounds a trickling check could hold a worker for half a minute; the
// program's end stops it, so that quitting is not held up.
TEST_F(UpdaterServiceTest, EndingTheProgramStopsRunningTransfers) {
  using namespace std::chrono;
  // SetUp has already started a program with the short limits; it must go before one with the
  // default limits takes its place.
  m_app.reset();
  ASSERT_TRUE(start(config(), updater::TransferLimits{}));
  Json routes = release_routes("2.14.0", "MZ", "2.14.0");
  const Json trickle = {
      {"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}};
  routes["/api/linux/x86_64/2.13.1"] = trickle;
  routes["/latest.json"] = trickle;
  server->set_routes(routes);
  // Drops whatever was recorded before, so that the count of three below stands for these checks
  // alone.
  server->clear_requests();
  const Json check = {
      {"cmd", "plugin:updater|check"}, {"key", app().invoke_key()}, {"args", Json::object()}};
  for (int i = 0; i < 3; ++i) (void)app().page_send("main", client_base_url(), check.dump());
  // Under way: the server has all three requests.
  const auto until = steady_clock::now() + seconds(10);
  // Waits for the server and not for a fixed time, so the program ends while the transfers are
  // really running; the deadline keeps a failure from hanging the test.
  while (server->requests().size() < 3 && steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(20));
  // Exactly three: each check is still held by its first endpoint and has not yet asked the
  // second.
  ASSERT_EQ(server->requests().size(), 3u);
  const auto ending = steady_clock::now();
  m_app->exit(0);
  EXPECT_EQ(m_app->run(), 0);
  m_app.reset();  // joins the workers
  // Left to finish, each body would take about 200 seconds, so ending within 5 shows that the
  // transfers were cut short.
  EXPECT_LT(steady_clock::now() - ending, seconds(5));
}

// Slow checks do not hold up one whose endpoint answers at once, however many of them run (up
// to the cap on transfers to one host); one more than the cap fails at once with its text.
TEST_F(UpdaterServiceTest, AFastCheckIsAnsweredWhileSlowOnesRun) {
  using namespace std::chrono;
  m_app.reset();
  // Bounds that let a trickling server hold its checks open for the whole test.
  ASSERT_TRUE(start(config({server->url("/api/{{target}}")}),
                    {.low_speed = {.bytes_per_second = 1, .seconds = 60},
                     .check_time = seconds(60),
                     .download_time = seconds(60)}));
  Json routes = Json::object();
  routes["/api/slow"] = {
      {"body", std::string(400, 'x')}, {"chunk_size", 2}, {"chunk_delay_ms", 1000}};
  routes["/api/fast"] = {{"status", 204}};
  server->set_routes(routes);
  server->clear_requests();
  const auto check = [&](const std::string& target) {
    const Json message = {{"cmd", "plugin:updater|check"},
                          {"key", app().invoke_key()},
                          {"args", {{"target", target}}}};
    return app().page_send("main", client_base_url(), message.dump());
  };
  std::vector<std::shared_ptr<std::optional<std::string>>> slow;
  for (std::size_t i = 0; i < updater::kMaxTransfersPerHost - 1; ++i) slow.push_back(check("slow"));
  // Under way: the server has every slow request.
  const auto until = steady_clock::now() + seconds(10);
  while (server->requests().size() < slow.size() && steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(server->requests().size(), slow.size());

  // With a worker per transfer, the slow checks held every worker and this one waited a minute.
  auto fast = check("fast");
  ASSERT_TRUE(app().pump_until([&] { return fast->has_value(); }, seconds(10)));
  EXPECT_EQ(outcome(parse_json(**fast).value_or(nullptr)), "ok:null");

  // Two more slow checks: one fills the cap, the other (whichever the pool started second) fails
  // at once.
  slow.push_back(check("slow"));
  slow.push_back(check("slow"));
  const auto answered = [&] {
    return std::count_if(slow.begin(), slow.end(), [](auto& r) { return r->has_value(); });
  };
  ASSERT_TRUE(app().pump_until([&] { return answered() > 0; }, seconds(10)));
  EXPECT_EQ(answered(), 1);
  for (const auto& reply : slow) {
    if (!reply->has_value()) continue;
    EXPECT_EQ(
        outcome(parse_json(**reply).value_or(nullptr)),
        "error:request to " + server->url("/api/slow") +
            " failed: 6 transfers to 127.0.0.1 are open already, the most allowed to one host");
  }
}

TEST_F(UpdaterServiceTest, RefusesEndpointsThatAreNotHttpsUrls) {
  const struct {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1/latest.json",
       "failed to set up the updater: the update endpoint http://127.0.0.1/latest.json does not "
       "use the `https` protocol"},
      {"/latest.json",
       "failed to set up the updater: invalid update endpoint /latest.json: relative URL without "
       "a base"},
  };
  for (const auto& c : cases) {
    m_app.reset();
    // The first endpoint is valid and the second is not, so one bad entry anywhere in the list is
    // enough to stop the start.
    auto started = start(config({server->url("/a"), c.endpoint}));
    ASSERT_FALSE(started) << c.endpoint;
    EXPECT_EQ(started.error_text(), c.error);
  }
}

TEST_F(UpdaterServiceTest, ABuildUpdatedByThePackageManagerAnswersEveryCommandWithThatText) {
  m_app.reset();
  // Must be set before start(), which passes it to the new service.
  self_update = false;
  ASSERT_TRUE(start(config()));
  publish("2.14.0", "MZ", "2.14.0");
  // The same arguments serve all four commands, although install also needs updateRid and
  // bytesRid. Getting the same text each time shows that the refusal comes before the arguments
  // are looked at.
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    EXPECT_EQ(call(command, {{"rid", 1}, {"onEvent", "__CHANNEL__:8"}}),
              "error:this installation of Palomire is updated by the system's package manager, "
              "not by Palomire itself")
        << command;
  }
  EXPECT_TRUE(launcher->taken().empty());
  EXPECT_FALSE(app().exit_requested());
}

TEST_F(UpdaterServiceTest, OtherOriginsAreRefused) {
  // The window and the command are the usual ones and only the origin differs, so the origin alone
  // decides the refusal.
  EXPECT_EQ(outcome(app().page_invoke("main", "https://elsewhere.example", "plugin:updater|check",
                                      Json::object())),
            "error:Command plugin:updater|check not allowed by ACL");
}

}  // namespace
}  // namespace palomire::testing

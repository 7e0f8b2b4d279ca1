// Process tests of the Linux single-instance transport, driven through si_probe: forwarding,
// racing launches, crash recovery, refusals, and the choice of the runtime folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.hpp"
#include "base/json.hpp"
#include "child_process.hpp"
#include "services/single_instance/launch_message.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing_support::ChildOptions;
using testing_support::ChildProcess;

// Starts real si_probe processes in a temporary runtime folder and judges them by the lines they
// print and their exit status. Typically one probe becomes the first instance, then further probes
// hand their arguments over or speak the socket protocol by hand, and the LAUNCH lines of the
// first show what arrived. Tests wait for FIRST before they launch against an instance, since the
// probe prints it after its claim has succeeded. The second fixture reuses the first but varies
// the runtime folder and watches the fallback under /tmp.
constexpr const char* kIdentifier = "io.test.probe";

class SingleInstanceProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(m_runtime.c_str(), 0700), 0); }

  ChildOptions options(std::string cwd = {}) const {
    ChildOptions o;
    o.environment["XDG_RUNTIME_DIR"] = m_runtime.native();
    // No desktop's activation token unless a test gives one.
    o.environment["XDG_ACTIVATION_TOKEN"] = std::nullopt;
    o.environment["DESKTOP_STARTUP_ID"] = std::nullopt;
    o.working_directory = std::move(cwd);
    return o;
  }

  // The probe reports its own path as the first argument of a launch, which is why expected
  // argument lists begin with SI_PROBE.
  static std::unique_ptr<ChildProcess> probe(std::vector<std::string> run_args,
                                             const ChildOptions& child_options) {
    std::vector<std::string> argv{SI_PROBE, "run"};
    argv.insert(argv.end(), run_args.begin(), run_args.end());
    return std::make_unique<ChildProcess>(argv, child_options);
  }

  // A first instance, ready to receive.
  std::unique_ptr<ChildProcess> start_first(std::vector<std::string> flags = {}) {
    // Flags must precede the identifier, because the probe takes the first word that is not an
    // option as the identifier and the rest as launch arguments.
    flags.push_back(kIdentifier);
    auto first = probe(flags, options());
    EXPECT_EQ(first->next_line(), "FIRST");
    return first;
  }

  // A second launch; returns its first line of output, and checks that it ended with status 0.
  std::string launch(std::vector<std::string> args, std::string cwd = {},
                     const std::map<std::string, std::string>& environment = {}) {
    // With the identifier in front, even an argument that looks like a probe option is passed on
    // as launch data.
    args.insert(args.begin(), kIdentifier);
    auto child_options = options(std::move(cwd));
    // Values given by the test replace the removals that options() set for the activation
    // variables.
    for (const auto& [name, value] : environment) child_options.environment[name] = value;
    auto second = probe(args, child_options);
    auto line = second->next_line();
    EXPECT_EQ(second->wait(), 0);
    return line.value_or("(no output)");
  }

  // The socket path is passed explicitly, so the sender needs no runtime folder in its
  // environment. A refused connection ends the sender with status 3 and fails the check below,
  // while a closed one still counts as status 0.
  std::string send_raw(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{SI_PROBE, "send", socket_path().native()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess sender(argv);
    auto line = sender.next_line();
    EXPECT_EQ(sender.wait(), 0);
    return line.value_or("(no output)");
  }

  // The next launch the first instance received, as {"cwd", "args"}.
  static Json next_launch(ChildProcess& first, std::chrono::milliseconds limit = 10s) {
    // Other lines before the launch, such as TOKEN, are skipped. The prefix "LAUNCH " is 7
    // characters long, so the JSON starts at index 7. Both a timeout and unreadable JSON give
    // null.
    const auto line = first.line_starting_with("LAUNCH ", limit);
    if (!line) return nullptr;
    return parse_json(line->substr(7)).value_or(nullptr);
  }

  // The running instance listens on the "-siw" socket; the "-sim" file is the lock that decides
  // who is first.
  fs::path socket_path() const { return m_runtime / (std::string(kIdentifier) + "-siw"); }
  fs::path lock_path() const { return m_runtime / (std::string(kIdentifier) + "-sim"); }

  TempFolder m_temp;
  const fs::path m_root = m_temp.path();
  const fs::path m_runtime = m_root / "run";
};

TEST_F(SingleInstanceProcess, SecondLaunchHandsOverDirectoryAndArgumentsAndEndsWithZero) {
  auto first = start_first();
  const fs::path cwd = m_root / "dir a";
  fs::create_directory(cwd);
  // The working directory and the arguments travel in one text separated by "|", so the list holds
  // a bar, letters outside ASCII, an empty argument and an invalid byte to show that the parts
  // stay apart and in order.
  EXPECT_EQ(launch({"palomire://open?x=1", "a|b", "\xc3\xbcn\xc3\xaf", "", "bad\xff"}, cwd),
            "FORWARDED");
  const Json received = next_launch(*first);
  EXPECT_EQ(received["cwd"], cwd.native());
  // The "|" inside an argument arrives percent-encoded; invalid UTF-8 arrives replaced.
  EXPECT_EQ(received["args"], Json::array({SI_PROBE, "palomire://open?x=1", "a%7Cb",
                                           "\xc3\xbcn\xc3\xaf", "", "bad\xef\xbf\xbd"}));
}

// The desktop's activation token reaches the running instance before the launch it came with, so
// that the instance has it when it brings its window forward.
TEST_F(SingleInstanceProcess, TheActivationTokenArrivesJustBeforeItsLaunch) {
  auto first = start_first();
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> token_line;
  } cases[] = {
      {"wayland", {{"XDG_ACTIVATION_TOKEN", "wl-token-1"}}, "TOKEN wl-token-1"},
      {"x11",
       {{"DESKTOP_STARTUP_ID", "panel/palomire/1-2-host_TIME42"}},
       "TOKEN panel/palomire/1-2-host_TIME42"},
      {"none", {}, std::nullopt},
      {"not a token", {{"XDG_ACTIVATION_TOKEN", "two words"}}, std::nullopt},
  };
  // One instance serves the cases in turn. Lines are read strictly one after another, so a token
  // that should have been dropped, as for "two words", would appear where the LAUNCH line is
  // expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch({c.name}, {}, c.environment), "FORWARDED");
    if (c.token_line) {
      EXPECT_EQ(first->next_line(), c.token_line);
    }
    const auto line = first->next_line();
    ASSERT_TRUE(line.has_value());
    // No folder was given, so the probe inherits the directory of the test process.
    EXPECT_EQ(*line, "LAUNCH " + Json({{"cwd", fs::current_path().native()},
                                       {"args", Json::array({SI_PROBE, c.name})}})
                                     .dump());
  }
}

// An instance of a version without token messages answers the token as any kind it does not know,
// and the launch behind it arrives as before.
TEST_F(SingleInstanceProcess, AnOlderInstanceIgnoresTheTokenAndTakesTheLaunch) {
  auto first = start_first({"--older"});
  EXPECT_EQ(launch({"palomire://open"}, {}, {{"XDG_ACTIVATION_TOKEN", "wl-token-2"}}), "FORWARDED");
  // Reading just the next line, without skipping, also shows that no TOKEN line came before the
  // launch.
  const auto line = first->next_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->starts_with("LAUNCH ")) << *line;
  EXPECT_NE(line->find("palomire://open"), std::string::npos) << *line;
}

TEST_F(SingleInstanceProcess, SecondLaunchEndsOnlyAfterTheRunningInstanceHandledIt) {
  auto first = start_first({"--delay-ms", "300"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(launch({"x"}), "FORWARDED");
  // The first instance sleeps 300 ms in its launch callback, so a launch that ended sooner would
  // not have waited for the handling.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // Written before the answer was sent, so already there.
  EXPECT_EQ(next_launch(*first, 200ms)["args"], Json::array({SI_PROBE, "x"}));
}

TEST_F(SingleInstanceProcess, RacingLaunchesEndWithExactlyOneInstance) {
  constexpr int kLaunches = 8;
  for (int round = 0; round < 5; ++round) {
    // The common start time lies 300 ms ahead, which gives all eight probes time to be spawned
    // before they claim the instance at the same moment.
    const auto start_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch() + 300ms)
                              .count();
    std::vector<std::unique_ptr<ChildProcess>> probes;
    for (int i = 0; i < kLaunches; ++i) {
      // The winner ends by itself after 7 launches, one from each of the other 8 - 1 probes. The
      // index i is the launch argument.
      probes.push_back(probe({"--exit-after", std::to_string(kLaunches - 1), "--start-at",
                              std::to_string(start_at), kIdentifier, std::to_string(i)},
                             options()));
    }
    int first = 0;
    int forwarded = 0;
    std::vector<std::string> received;
    for (auto& p : probes) {
      const auto role = p->next_line();
      if (role == "FIRST") {
        ++first;
        // The winner's launches are read as soon as it is found. Probes later in the list may have
        // printed their role already; the line waits in their pipes.
        for (int i = 0; i < kLaunches - 1; ++i) {
          const Json launch = next_launch(*p);
          // Without this, each missing launch would cost another full time limit.
          if (launch.is_null()) break;
          // Element 0 is the probe's path, element 1 the index it was started with.
          received.push_back(launch["args"][1]);
        }
      } else if (role == "FORWARDED") {
        ++forwarded;
      }
    }
    for (auto& p : probes) EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(first, 1) << "round " << round;
    EXPECT_EQ(forwarded, kLaunches - 1) << "round " << round;
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kLaunches - 1)) << "round " << round;
  }
}

TEST_F(SingleInstanceProcess, SocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
  auto crashed = start_first();
  // SIGKILL leaves the probe no chance to clean up, so the socket file stays behind. Waiting for
  // its end makes sure that the next start meets a dead instance and not a dying one.
  crashed->signal(SIGKILL);
  ASSERT_TRUE(crashed->wait().has_value());
  ASSERT_TRUE(fs::is_socket(socket_path()));

  auto next = start_first();
  EXPECT_EQ(launch({"after-crash"}), "FORWARDED");
  EXPECT_EQ(next_launch(*next)["args"], Json::array({SI_PROBE, "after-crash"}));
}

TEST_F(SingleInstanceProcess, EndingInstanceRemovesItsSocket) {
  auto first = start_first();
  ASSERT_TRUE(fs::is_socket(socket_path()));
  // The handler only sets a flag; the probe's loop notices it within about 20 ms, stops the host
  // and then prints EXIT.
  first->signal(SIGTERM);
  EXPECT_EQ(first->line_starting_with("EXIT"), "EXIT");
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(SingleInstanceProcess, OtherKindsAreAnsweredAndIgnoredOversizedMessagesClosed) {
  auto first = start_first();
  // Messages of kind 1542 are delivered as launches. Its direct neighbours and two small numbers
  // must be acknowledged without producing a LAUNCH line.
  for (const char* kind : {"0", "1", "1541", "1543"}) {
    EXPECT_EQ(send_raw({kind, "/other|kind"}), "ANSWER 1") << kind;
  }
  // Only the announced length exceeds the limit, by one byte; the text really sent is six bytes.
  EXPECT_EQ(send_raw({"1542", "/big|x", "--length", std::to_string(kMaxLaunchMessageBytes + 1)}),
            "CLOSED");
  EXPECT_EQ(send_raw({"1542", "/d|x"}), "ANSWER 1");
  // Only the last message reached the callback.
  EXPECT_EQ(next_launch(*first), Json({{"cwd", "/d"}, {"args", {"x"}}}));
}

// Peers that connect and say nothing are served beside the launch, not before it: the launch is
// handed over at once, and each silent connection is closed when its own time is up. More silent
// peers than the instance reads at once only make the launch wait for a free place.
TEST_F(SingleInstanceProcess, SilentPeersDoNotHoldUpALaunch) {
  using std::chrono::steady_clock;
  for (const int peers : {10, 70}) {
    SCOPED_TRACE(std::to_string(peers) + " silent peers");
    auto first = start_first();
    std::vector<std::unique_ptr<ChildProcess>> silent;
    for (int i = 0; i < peers; ++i) {
      silent.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
          SI_PROBE, "send", socket_path().native(), "1542", "", "--silent-ms", "60000"}));
    }
    for (auto& peer : silent) ASSERT_EQ(peer->next_line(), "CONNECTED");
    const auto started = steady_clock::now();
    EXPECT_EQ(launch({"after-silence"}), "FORWARDED");
    // Served one after another with a read deadline each, ten silent peers held a launch for
    // 20 s; side by side, it takes no longer than one connection's life at most.
    EXPECT_LT(steady_clock::now() - started, 8s);
    EXPECT_EQ(next_launch(*first)["args"], Json::array({SI_PROBE, "after-silence"}));
    for (auto& peer : silent) EXPECT_EQ(peer->next_line(20s), "CLOSED");
  }
}

// A running instance that takes the message and never answers (its main thread hangs) does not
// keep a second launch for ever: it ends with a text, and does not send its launch a second time.
TEST_F(SingleInstanceProcess, ALaunchGivesUpOnAnInstanceThatNeverAnswers) {
  const FileDescriptor lock(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  // Listens, and never accepts: the launch's bytes wait in the socket, unanswered.
  const FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
            0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  auto second = probe({"--answer-ms", "1000", kIdentifier, "x"}, options());
  EXPECT_EQ(second->next_line(), "ERROR The running instance did not answer within 1 seconds");
  EXPECT_EQ(second->wait(), 1);
  // Exactly one connection reached the socket.
  const FileDescriptor one(::accept4(listener.get(), nullptr, nullptr, 0));
  EXPECT_TRUE(one);
  EXPECT_LT(::accept4(listener.get(), nullptr, nullptr, 0), 0);
}

TEST_F(SingleInstanceProcess, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to act as another user";
  }
  auto first = start_first();
  // Open the way for the other user up to the socket, so that only the peer check stands.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  // mkdtemp and SetUp made both folders accessible to their owner alone, which would stop the
  // other user before the socket is reached.
  ASSERT_EQ(::chmod(m_runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);
  ChildProcess stranger({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         SI_PROBE, "send", socket_path().native(), "1542", "/evil|x"});
  const auto answer = stranger.next_line();
  ASSERT_EQ(stranger.wait(), 0);
  if (answer && answer->rfind("CONNECT-FAILED", 0) == 0) {
    GTEST_SKIP() << "the other user cannot reach the socket here: " << *answer;
  }
  EXPECT_EQ(answer, "CLOSED");
  EXPECT_EQ(send_raw({"1542", "/own|y"}), "ANSWER 1");
  // Launches arrive in order, so finding "/own" first shows that the text "/evil|x" was not
  // delivered.
  EXPECT_EQ(next_launch(*first)["cwd"], "/own");
}

TEST_F(SingleInstanceProcess, LockHeldButNobodyListeningRunsIndependently) {
  const FileDescriptor lock(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(launch({"x"}), "INDEPENDENT");
}

TEST_F(SingleInstanceProcess, LaunchWaitingForAnEndingInstanceBecomesTheFirst) {
  FileDescriptor lock(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  auto waiting = probe({kIdentifier}, options());
  std::this_thread::sleep_for(300ms);
  lock.reset();
  EXPECT_EQ(waiting->next_line(), "FIRST");
}

// The folder of lock and socket when $XDG_RUNTIME_DIR is missing or not private.
class SingleInstanceFolder : public SingleInstanceProcess {
 protected:
  void SetUp() override {
    SingleInstanceProcess::SetUp();
    // The fallback folder lies directly in /tmp and not under m_root, so process id and counter
    // keep test programs and tests apart. With process 4321, first test and user 1000 it is
    // /tmp/io.test.p4321.1-1000.
    static int counter = 0;
    // Short: the socket path must fit a socket address.
    m_identifier = "io.test.p" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    m_fallback = "/tmp/" + m_identifier + "-" + std::to_string(::geteuid());
    std::error_code ignored;
    fs::remove_all(m_fallback, ignored);
  }
  void TearDown() override {
    // The last probe is a member and outlives the test body, so it has to be ended before its
    // folder is removed.
    m_last.reset();
    std::error_code ignored;
    fs::remove_all(m_fallback, ignored);
    SingleInstanceProcess::TearDown();
  }
  std::string role_with(std::optional<std::string> runtime) {
    ChildOptions o;
    o.environment["XDG_RUNTIME_DIR"] = std::move(runtime);
    // No launch is sent to this probe, so it does not reach its count of 1 and keeps running as
    // first instance.
    auto p = probe({"--exit-after", "1", m_identifier}, o);
    const auto line = p->next_line().value_or("(no output)");
    // Keeping the probe alive lets the test look at the lock and socket files after the role is
    // known.
    m_last = std::move(p);
    return line;
  }
  std::string m_identifier;
  fs::path m_fallback;
  std::unique_ptr<ChildProcess> m_last;
};

TEST_F(SingleInstanceFolder, WithoutRuntimeFolderAPrivateOneIsCreated) {
  EXPECT_EQ(role_with(std::nullopt), "FIRST");
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the check below.
  ASSERT_EQ(::lstat(m_fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_socket(m_fallback / (m_identifier + "-siw")));
}

TEST_F(SingleInstanceFolder, RuntimeFolderOthersCanWriteInIsNotUsed) {
  // 0770 lets the group write, 0703 lets others write; either is enough to rule the folder out.
  for (const mode_t mode : {0770, 0703}) {
    ASSERT_EQ(::chmod(m_runtime.c_str(), mode), 0);
    EXPECT_EQ(role_with(m_runtime.native()), "FIRST");
    EXPECT_FALSE(fs::exists(m_runtime / (m_identifier + "-siw"))) << std::oct << mode;
    EXPECT_TRUE(fs::is_socket(m_fallback / (m_identifier + "-siw"))) << std::oct << mode;
    // Both rounds use the same identifier and fallback folder, so a probe still running would make
    // the next one report FORWARDED instead of FIRST.
    m_last.reset();
  }
}

TEST_F(SingleInstanceFolder, RuntimeFolderOthersMayOnlyReadIsUsed) {
  // Only the owner can write with 0755, so this folder still qualifies and no fallback is created.
  ASSERT_EQ(::chmod(m_runtime.c_str(), 0755), 0);
  EXPECT_EQ(role_with(m_runtime.native()), "FIRST");
  EXPECT_TRUE(fs::is_socket(m_runtime / (m_identifier + "-siw")));
  EXPECT_FALSE(fs::exists(m_fallback));
}

TEST_F(SingleInstanceFolder, RelativeRuntimeFolderIsIgnored) {
  EXPECT_EQ(role_with("run"), "FIRST");
  EXPECT_TRUE(fs::is_socket(m_fallback / (m_identifier + "-siw")));
}

TEST_F(SingleInstanceFolder, FallbackFolderThatIsNotPrivateIsRefused) {
  ASSERT_EQ(::mkdir(m_fallback.c_str(), 0700), 0);
  // chmod sets the mode exactly, while the mode given to mkdir is reduced by the umask.
  ASSERT_EQ(::chmod(m_fallback.c_str(), 0777), 0);
  EXPECT_EQ(role_with(std::nullopt), "INDEPENDENT");
  // The refusal comes before anything is written: not even the lock file appears in the folder.
  EXPECT_FALSE(fs::exists(m_fallback / (m_identifier + "-sim")));
}

TEST_F(SingleInstanceFolder, FallbackFolderThatIsALinkIsRefused) {
  // The link leads to a folder that is itself private, so the link alone must be the reason for
  // the refusal. Removing the fallback in TearDown deletes the link and not its target.
  ASSERT_EQ(::symlink(m_runtime.c_str(), m_fallback.c_str()), 0);
  EXPECT_EQ(role_with(std::nullopt), "INDEPENDENT");
  EXPECT_FALSE(fs::exists(m_runtime / (m_identifier + "-sim")));
}

}  // namespace
}  // namespace palomire

// Process tests with the real program on the headless back-end: a second launch hands over and
// ends with status 0 before it has written anything, racing starts leave one instance, and a
// socket left by a killed instance does not stop the next start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.hpp"
#include "child_process.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing_support::ChildOptions;
using testing_support::ChildProcess;

constexpr const char* kDeepLinkRecord = "[app_lib::deeplink][INFO] Deep link received: [";

class ProgramProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir((m_root / "run").c_str(), 0700), 0); }
  void TearDown() override {
    m_instances.clear();  // kills what is still running
  }

  // The program's folders under `home` (inside the test folder), one runtime folder for all.
  ChildOptions options(const std::string& home) const {
    ChildOptions o;
    o.environment["XDG_RUNTIME_DIR"] = (m_root / "run").native();
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      o.environment[var] = (m_root / home / var).native();
    }
    o.environment["HOME"] = (m_root / home).native();
    return o;
  }

  ChildProcess& start(std::vector<std::string> args, const std::string& home = "first") {
    args.insert(args.begin(), PALOMIRE_HEADLESS);
    m_instances.push_back(std::make_unique<ChildProcess>(args, options(home)));
    return *m_instances.back();
  }

  fs::path socket_path() const { return m_root / "run" / "io.lumrok.palomire-siw"; }

  bool accepts_connections() const {
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    return connected;
  }

  bool wait_for_socket() const {
    for (int i = 0; i < 1000; ++i) {
      if (fs::is_socket(socket_path())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A running first instance, listening.
  ChildProcess& start_first() {
    auto& first = start({});
    EXPECT_TRUE(wait_for_socket());
    return first;
  }

  TempFolder m_temp;  // outlives the instances
  const fs::path m_root = m_temp.path();
  std::vector<std::unique_ptr<ChildProcess>> m_instances;
};

TEST_F(ProgramProcess, SecondLaunchHandsOverItsLinkAndEndsBeforeWritingAnything) {
  auto& first = start_first();
  ChildProcess second({PALOMIRE_HEADLESS, "palomire://open/chat?id=5"}, options("second"));
  EXPECT_EQ(second.wait(), 0);
  // No record on standard output and no folder of its own: no log file, no window data.
  EXPECT_EQ(second.next_line(1s), std::nullopt);
  EXPECT_FALSE(fs::exists(m_root / "second"));

  const auto record = first.line_containing(kDeepLinkRecord);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"(host "open", port none, path "/chat", query "id=5")"),
            std::string::npos)
      << *record;
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the first instance keeps running";
}

TEST_F(ProgramProcess, SecondLaunchHandsOverALinkHoldingABar) {
  auto& first = start_first();
  ChildProcess second({PALOMIRE_HEADLESS, "palomire://open/chat?ids=5|6"}, options("second"));
  EXPECT_EQ(second.wait(), 0);
  const auto record = first.line_containing(kDeepLinkRecord);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"(host "open", port none, path "/chat", query "ids=5%7C6")"),
            std::string::npos)
      << *record;
}

TEST_F(ProgramProcess, SecondLaunchWithoutALinkDeliversNone) {
  auto& first = start_first();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PALOMIRE_HEADLESS},
        std::vector<std::string>{PALOMIRE_HEADLESS, "palomire://open", "--more"},
        std::vector<std::string>{PALOMIRE_HEADLESS, "https://web.duderaze.com/palomire/web/"}}) {
    ChildProcess second(args, options("second"));
    EXPECT_EQ(second.wait(), 0) << args.size();
  }
  // A marker link after them: everything before it was handled already.
  ChildProcess marker({PALOMIRE_HEADLESS, "palomire://marker"}, options("second"));
  EXPECT_EQ(marker.wait(), 0);
  // The first record of a link is the marker's.
  const auto record = first.line_containing(kDeepLinkRecord);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"(host "marker")"), std::string::npos) << *record;
}

// --version and --help are answered by the launch itself, before and without the single-instance
// step: with an instance running they never reach it; next to other arguments they are a launch
// like any other.
TEST_F(ProgramProcess, VersionAndHelpAreAnsweredWithoutReachingTheRunningInstance) {
  auto& first = start_first();
  const struct {
    const char* option;
    const char* first_line;
  } cases[] = {
      {"--version", "palomire 2.13.1"},
      {"--help", "Usage: palomire [LINK]"},
  };
  for (const auto& c : cases) {
    ChildProcess asked({PALOMIRE_HEADLESS, c.option}, options("asked"));
    EXPECT_EQ(asked.next_line(), c.first_line);
    EXPECT_EQ(asked.wait(), 0);
  }
  EXPECT_FALSE(fs::exists(m_root / "asked"));
  // With a further argument the option is just an argument: handed over, no link delivered. The
  // link after it shows that nothing before it reached the instance as a link.
  ChildProcess both({PALOMIRE_HEADLESS, "--version", "palomire://open"}, options("second"));
  EXPECT_EQ(both.next_line(1s), std::nullopt);
  EXPECT_EQ(both.wait(), 0);
  ChildProcess marker({PALOMIRE_HEADLESS, "palomire://marker"}, options("second"));
  EXPECT_EQ(marker.wait(), 0);
  const auto record = first.line_containing(kDeepLinkRecord);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"(host "marker")"), std::string::npos) << *record;
}

TEST_F(ProgramProcess, VersionIsAnsweredWithoutAnInstanceOrAnyFolder) {
  for (const char* option : {"--version", "--help"}) {
    ChildProcess asked({PALOMIRE_HEADLESS, option}, options("alone"));
    EXPECT_TRUE(asked.next_line().has_value());
    EXPECT_EQ(asked.wait(), 0);
    // It took no lock and made no socket, and it did not start the program.
    EXPECT_FALSE(fs::exists(socket_path())) << option;
    EXPECT_FALSE(fs::exists(m_root / "alone")) << option;
  }
}

TEST_F(ProgramProcess, RacingStartsLeaveExactlyOneInstance) {
  constexpr int kStarts = 6;
  for (int i = 0; i < kStarts; ++i) start({});
  int ended = 0;
  for (auto& instance : m_instances) {
    if (auto status = instance->wait(5s)) {
      EXPECT_EQ(*status, 0);
      ++ended;
    }
  }
  EXPECT_EQ(ended, kStarts - 1);
  // The one left is the instance that answers.
  ChildProcess later({PALOMIRE_HEADLESS}, options("later"));
  EXPECT_EQ(later.wait(), 0);
}

TEST_F(ProgramProcess, SocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
  auto& killed = start_first();
  killed.signal(SIGKILL);
  ASSERT_TRUE(killed.wait().has_value());
  ASSERT_TRUE(fs::is_socket(socket_path()));

  auto& next = start({});
  // It removes the stale socket and listens on a new one: connecting stops being refused. (A
  // connection that sends nothing is closed by the instance without effect.)
  bool listening = false;
  for (int i = 0; i < 1000 && !listening; ++i) {
    listening = accepts_connections();
    if (!listening) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(listening);
  ChildProcess later({PALOMIRE_HEADLESS, "palomire://after-crash"}, options("later"));
  EXPECT_EQ(later.wait(), 0);
  const auto record = next.line_containing(kDeepLinkRecord);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"(host "after-crash")"), std::string::npos) << *record;
  EXPECT_FALSE(next.wait(0ms).has_value());
}

}  // namespace
}  // namespace palomire

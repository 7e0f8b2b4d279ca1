// A small program around the single-instance transport, for the process tests and the benchmark.
//
//   si_probe run [--exit-after N] [--delay-ms M] [--start-at T] [--older] [--answer-ms A]
//                IDENTIFIER [ARGS...]
//       Waits until T (milliseconds since the epoch, so that several probes race), claims the
//       instance for IDENTIFIER with ARGS as its own arguments (program path first) and the
//       environment's activation token, and prints its role: "FIRST", "INDEPENDENT" or, after the
//       hand-over, "FORWARDED" (exit 0). A first instance then runs a main loop and prints one line
//       per launch message received, "LAUNCH <json>" with {"cwd": ..., "args": [...]}, after M
//       milliseconds of simulated work on its main thread, and "TOKEN <token>" per activation
//       token received (none with --older: it then knows no token messages, as versions before
//       them); it ends after N launch messages or on SIGTERM/SIGINT. A second launch waits at most
//       A milliseconds for the running instance's answer (default: the program's own bound).
//   si_probe send SOCKET KIND TEXT [--length L] [--silent-ms S]
//       Speaks the socket protocol by hand: sends KIND, the length of TEXT (or L) and TEXT, and
//       prints "ANSWER <n>" or "CLOSED". With --silent-ms it connects, prints "CONNECTED", sends
//       nothing and waits up to S ms for the instance to close the connection: "CLOSED" when it
//       did, "OPEN" when S ms passed first.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "base/json.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "services/single_instance/single_instance_linux.hpp"
#include "services/single_instance/single_instance_test_hooks.hpp"

namespace {

using namespace palomire;

volatile sig_atomic_t g_quit = 0;
void on_signal(int) { g_quit = 1; }

// The probe's "event loop": tasks posted from other threads run here, in order.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_changed.notify_one();
  }
  // Runs tasks until `done` or a signal.
  void run(const std::function<bool()>& done) {
    while (!g_quit && !done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return !m_tasks.empty(); });
        if (m_tasks.empty()) continue;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
};

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the tests read the lines while the probe runs
}

int run_instance(int argc, char** argv) {
  long exit_after = 0;
  long delay_ms = 0;
  long long start_at_ms = 0;
  bool older = false;
  int i = 2;
  for (; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--older") {
      older = true;
      i -= 1;  // a flag: no value follows
    } else if (option == "--exit-after") {
      exit_after = std::stol(argv[i + 1]);
    } else if (option == "--delay-ms") {
      delay_ms = std::stol(argv[i + 1]);
    } else if (option == "--start-at") {
      start_at_ms = std::stoll(argv[i + 1]);
    } else if (option == "--answer-ms") {
      set_answer_deadline_for_test(std::chrono::milliseconds(std::stol(argv[i + 1])));
    } else {
      break;
    }
  }
  if (i >= argc) return 2;
  const std::string identifier = argv[i];
  std::vector<std::string> arguments{argv[0]};
  for (int k = i + 1; k < argc; ++k) arguments.emplace_back(argv[k]);

  if (start_at_ms > 0) {
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(start_at_ms)));
  }
  MainQueue queue;
  long received = 0;
  InstanceRequest request;
  request.names = instance_names(identifier);
  request.launch = {current_directory_text(), arguments};
  request.activation_token = activation_token_from_environment();
  request.post_to_main = [&](std::function<void()> task) { queue.post(std::move(task)); };
  request.on_launch = [&](const LaunchMessage& message) {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    Json line = {{"cwd", message.working_directory}, {"args", message.arguments}};
    say("LAUNCH " + line.dump());
    ++received;
  };
  if (!older) {
    request.on_activation_token = [](const std::string& token) { say("TOKEN " + token); };
  }
  auto claim = claim_instance(std::move(request));
  if (!claim) {
    say("ERROR " + claim.error_text());
    return 1;
  }
  switch (claim->role) {
    case InstanceRole::Forwarded:
      say("FORWARDED");
      return 0;
    case InstanceRole::Independent:
      say("INDEPENDENT");
      return 0;
    case InstanceRole::First:
      break;
  }
  say("FIRST");
  queue.run([&] { return exit_after > 0 && received >= exit_after; });
  claim->host->stop();
  say("EXIT");
  return 0;
}

int send_raw(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string path = argv[2];
  const auto kind = static_cast<std::uint32_t>(std::stoul(argv[3]));
  const std::string text = argv[4];
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  long silent_ms = -1;
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--length") length = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    if (option == "--silent-ms") silent_ms = std::stol(argv[i + 1]);
  }
  const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    say(std::string("CONNECT-FAILED ") + std::strerror(errno));
    return 3;
  }
  if (silent_ms >= 0) {
    say("CONNECTED");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(silent_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        say("OPEN");
        return 0;
      }
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) break;
    }
  } else {
    const LaunchFrameHeader header{kind, length};
    if (::send(fd.get(), &header, sizeof(header), MSG_NOSIGNAL) < 0 ||
        ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) {
      say("CLOSED");
      return 0;
    }
  }
  std::uint32_t answer = 0;
  std::size_t got = 0;
  while (got < sizeof(answer)) {
    const ssize_t n =
        ::recv(fd.get(), reinterpret_cast<char*>(&answer) + got, sizeof(answer) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  say(got == sizeof(answer) ? "ANSWER " + std::to_string(answer) : std::string("CLOSED"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGTERM, on_signal);
  ::signal(SIGINT, on_signal);
  if (argc >= 2 && std::string(argv[1]) == "run") return run_instance(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "send") return send_raw(argc, argv);
  std::cerr << "usage: si_probe run [--exit-after N] [--delay-ms M] [--start-at T] [--older] "
               "[--answer-ms A] IDENTIFIER [ARGS...]\n"
               "       si_probe send SOCKET KIND TEXT [--length L] [--silent-ms S]\n";
  return 2;
}

// Second launches: launch messages per second through the codec and the instance socket, each
// beside a baseline that does the same work without our code, and the time from a second
// launch's start to its exit while an instance runs, beside the start of a process that does
// nothing.
//
//   bench_single_instance [--launches=N] [--probe=PATH] [--program=PATH] [--desktop=PATH]
//                         [--desktop-before=PATH] [benchmark flags]
//
// The probe (tests/single_instance/si_probe) and palomire-headless are looked up next to this
// executable's build folder unless given. --desktop adds the desktop program (`palomire`, whose
// instance needs a display: run the benchmark in tests/e2e/run_session.sh), and --desktop-before
// the same program of another build (the one to compare with), each with an instance of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/single_instance/instance_transport.hpp"
#include "services/single_instance/launch_message.hpp"
#include "services/single_instance/single_instance_linux.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace palomire;
using Clock = std::chrono::steady_clock;

const LaunchMessage kTypicalLaunch{
    "/home/someone/Downloads",
    {"/usr/bin/palomire", "palomire://open/chat/6f1c2a9e-41d2-4a7e-9c55-0b1f3e8d2a77?message=42"}};

// A private runtime folder for the benchmark's instances.
struct RuntimeFolder {
  RuntimeFolder() {
    char pattern[] = "/tmp/si-bench.XXXXXX";
    path = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

RuntimeFolder& runtime_folder() {
  static RuntimeFolder folder;
  return folder;
}

// Reports min and max beside Google Benchmark's mean, median and spread when repeated.
void spread(benchmark::internal::Benchmark* benchmark) {
  benchmark->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  benchmark->ComputeStatistics(
      "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// ---- codec -------------------------------------------------------------------------------------

void BM_CodecRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto text = encode_launch_message(kTypicalLaunch);
    auto message = decode_launch_message(kLaunchMessageKind, text);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecRoundTrip)->Apply(spread);

// Baseline: building the same text and copying its parts out, without validation or splitting.
void BM_BaselineCopyParts(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = kTypicalLaunch.working_directory;
    for (const auto& a : kTypicalLaunch.arguments) text += "|" + a;
    std::vector<std::string> parts{text, text.substr(0, 23), text.substr(24)};
    benchmark::DoNotOptimize(parts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineCopyParts)->Apply(spread);

// ---- socket ------------------------------------------------------------------------------------

// Stands in for the program's event loop: runs posted tasks on a thread of its own.
class MainLoop {
 public:
  MainLoop()
      : m_thread([this] {
          std::unique_lock lock(m_mutex);
          for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
          }
        }) {}
  ~MainLoop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  bool m_stop = false;
  std::thread m_thread;
};

// A whole second launch in-process: lock attempt, connect, send, the running instance's check,
// read, decode, hand-over to its main thread, callback, answer.
void BM_SecondLaunchThroughSocket(benchmark::State& state) {
  runtime_folder();
  MainLoop loop;
  std::size_t received = 0;
  InstanceRequest first;
  first.names = instance_names("io.bench.palomire");
  first.post_to_main = [&](std::function<void()> task) { loop.post(std::move(task)); };
  first.on_launch = [&](const LaunchMessage& message) { received += message.arguments.size(); };
  auto host = claim_instance(first);
  if (!host || host->role != InstanceRole::First) {
    state.SkipWithError("could not become the first instance");
    return;
  }
  for (auto _ : state) {
    InstanceRequest second;
    second.names = instance_names("io.bench.palomire");
    second.launch = kTypicalLaunch;
    auto claim = claim_instance(second);
    if (!claim || claim->role != InstanceRole::Forwarded) {
      state.SkipWithError("the launch was not handed over");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  host->host->stop();
  benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_SecondLaunchThroughSocket)->UseRealTime()->Apply(spread);

// Baseline: the same bytes over a bare Unix socket to a thread that reads them and answers,
// without lock, peer check, codec or main-thread hop.
void BM_BaselineBareSocket(benchmark::State& state) {
  const fs::path path = runtime_folder().path / "bare.sock";
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 64) != 0) {
    state.SkipWithError("bind");
    return;
  }
  const std::string text = encode_launch_message(kTypicalLaunch);
  std::thread server([&] {
    for (;;) {
      const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      LaunchFrameHeader header;
      if (::recv(c, &header, sizeof(header), MSG_WAITALL) != sizeof(header) || header.kind == 0) {
        ::close(c);
        return;
      }
      std::string data(header.length, '\0');
      ::recv(c, data.data(), data.size(), MSG_WAITALL);
      ::send(c, &kLaunchAnswer, sizeof(kLaunchAnswer), MSG_NOSIGNAL);
      ::close(c);
    }
  });
  auto exchange = [&](std::uint32_t kind) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const LaunchFrameHeader header{kind, static_cast<std::uint32_t>(text.size())};
    ::send(fd, &header, sizeof(header), MSG_NOSIGNAL);
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::uint32_t answer = 0;
    ::recv(fd, &answer, sizeof(answer), MSG_WAITALL);
    ::close(fd);
    return answer;
  };
  for (auto _ : state) benchmark::DoNotOptimize(exchange(kLaunchMessageKind));
  state.SetItemsProcessed(state.iterations());
  exchange(0);  // ends the server
  server.join();
  ::close(listener);
}
BENCHMARK(BM_BaselineBareSocket)->UseRealTime()->Apply(spread);

// ---- whole processes ---------------------------------------------------------------------------

// A program with a running instance of its own: its own runtime folder and data folders.
struct Contender {
  std::string name;
  std::string program;
  std::vector<std::string> extra_arguments;  // of the instance, after the program
  std::vector<std::string> environment;      // NAME=VALUE, for the instance and each launch
  std::string socket_name;                   // of its instance's socket in its runtime folder
  std::string socket;                        // set when it runs
  pid_t instance = -1;
  std::vector<double> ms;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& own) { return own.starts_with(name); }))
      merged.push_back(entry);
  }
  merged.insert(merged.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : merged) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group, so that the engine's helper processes end with an instance.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Milliseconds from spawning `argv` to its exit; negative when it did not end with status 0.
double timed_run(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, environment);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

bool wait_for_socket(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::is_socket(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_figures(const std::string& name, std::vector<double> ms, double baseline_median) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("%-44s min %8.2f ms  median %8.2f ms  max %8.2f ms", name.c_str(), ms.front(), median,
              ms.back());
  if (baseline_median > 0) std::printf("  (%.1fx /bin/true's median)", median / baseline_median);
  std::printf("\n");
}

// Runs /bin/true and each contender's second launch in turn, `launches` times, so that all see the
// same machine load.
int launch_timings(int launches, std::vector<Contender> contenders) {
  const fs::path folder = runtime_folder().path;
  std::printf("\nSecond launch, start to exit with status 0, while an instance runs (%d runs)\n",
              launches);
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    Contender& c = contenders[i];
    const fs::path home = folder / ("home-" + std::to_string(i));
    for (const char* sub : {"run", "config", "data", "cache", "state"})
      fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& [var, sub] : {std::pair{"XDG_RUNTIME_DIR", "run"},
                                   {"XDG_CONFIG_HOME", "config"},
                                   {"XDG_DATA_HOME", "data"},
                                   {"XDG_CACHE_HOME", "cache"},
                                   {"XDG_STATE_HOME", "state"}})
      c.environment.push_back(std::string(var) + "=" + (home / sub).native());
    c.environment.push_back("HOME=" + home.native());
    c.socket = (home / "run" / c.socket_name).native();
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    c.instance = spawn(argv, c.environment);
  }
  const auto end_instances = [&] {
    for (auto& c : contenders) {
      if (c.instance <= 0) continue;
      ::kill(-c.instance, SIGTERM);
      ::waitpid(c.instance, nullptr, 0);
      ::kill(-c.instance, SIGKILL);
    }
  };
  for (const auto& c : contenders) {
    if (!wait_for_socket(c.socket)) {
      std::fprintf(stderr, "%s did not start listening at %s\n", c.name.c_str(), c.socket.c_str());
      end_instances();
      return 1;
    }
  }
  std::vector<double> baseline;
  // One round first, not counted: an instance that has just started may still be busy.
  for (int i = -1; i < launches; ++i) {
    const double floor = timed_run({"/bin/true"}, {});
    if (i >= 0) baseline.push_back(floor);
    for (auto& c : contenders) {
      std::vector<std::string> argv{c.program};
      argv.insert(argv.end(), c.extra_arguments.begin(), c.extra_arguments.end());
      argv.push_back("palomire://open?x=1");
      const double ms = timed_run(argv, c.environment);
      if (i >= 0) c.ms.push_back(ms);
    }
  }
  end_instances();
  auto failed = [](const std::vector<double>& ms) {
    return std::any_of(ms.begin(), ms.end(), [](double v) { return v < 0; });
  };
  bool any_failed = failed(baseline);
  for (const auto& c : contenders) any_failed = any_failed || failed(c.ms);
  if (any_failed) {
    std::fprintf(stderr, "a launch did not end with status 0\n");
    return 1;
  }
  const double base = median_of(baseline);
  print_figures("baseline: /bin/true", baseline, 0);
  for (const auto& c : contenders) print_figures(c.name, c.ms, base);
  // The desktop program beside its build before the front end, when both were given.
  if (contenders.size() >= 2 && contenders[contenders.size() - 2].name.starts_with("palomire ") &&
      contenders.back().name.starts_with("palomire ")) {
    std::printf("median, this build / the build before: %.3f\n",
                median_of(contenders[contenders.size() - 2].ms) / median_of(contenders.back().ms));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  int launches = 50;
  std::string probe = (build / "tests/single_instance/si_probe").native();
  std::string program = (build / "palomire-headless").native();
  std::string desktop;
  std::string desktop_before;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--launches=", 0) == 0) {
      launches = std::max(1, std::stoi(arg.substr(11)));
    } else if (arg.rfind("--probe=", 0) == 0) {
      probe = arg.substr(8);
    } else if (arg.rfind("--program=", 0) == 0) {
      program = arg.substr(10);
    } else if (arg.rfind("--desktop=", 0) == 0) {
      desktop = arg.substr(10);
    } else if (arg.rfind("--desktop-before=", 0) == 0) {
      desktop_before = arg.substr(17);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<Contender> contenders;
  const auto add = [&](std::string name, const std::string& path, std::vector<std::string> extra,
                       std::string socket_name) {
    if (path.empty()) return;
    if (!fs::exists(path)) {
      std::printf("(no %s at %s)\n", name.c_str(), path.c_str());
      return;
    }
    contenders.push_back({std::move(name), path, std::move(extra), {}, std::move(socket_name)});
  };
  const std::string own = "io.lumrok.palomire-siw";
  add("si_probe (transport only)", probe, {"run", "io.bench.probe"}, "io.bench.probe-siw");
  add("palomire-headless with a link", program, {}, own);
  add("palomire with a link", desktop, {}, own);
  add("palomire (build before) with a link", desktop_before, {}, own);
  return launch_timings(launches, std::move(contenders));
}

// Second launches: launch messages per second through the codec and the instance socket, each
// beside a baseline that does the same work without our code, and the time from a second
// launch's start to its exit while an instance runs, beside the start of a process that does
// nothing.
//
//   bench_single_instance [--launches=N] [--probe=PATH] [--program=PATH] [benchmark flags]
//
// The probe (tests/single_instance/si_probe) and palomire-headless are looked up next to this
// executable's build folder unless given.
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

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Milliseconds from spawning `argv` to its exit; negative when it did not end with status 0.
double timed_run(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

bool wait_for_socket(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::is_socket(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Figures {
  std::vector<double> ms;
  void print(const char* name, double baseline_median) const {
    auto sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("%-44s min %8.2f ms  median %8.2f ms  max %8.2f ms", name, sorted.front(), median,
                sorted.back());
    if (baseline_median > 0) std::printf("  (%.1fx baseline median)", median / baseline_median);
    std::printf("\n");
  }
};

// Runs the baseline and each second launch in turn, `launches` times, so that all see the same
// machine load.
int launch_timings(int launches, const std::string& probe, const std::string& program) {
  const fs::path folder = runtime_folder().path;
  std::printf("\nSecond launch, start to exit with status 0, while an instance runs (%d runs)\n",
              launches);
  std::vector<pid_t> instances;
  const bool with_probe = fs::exists(probe);
  const bool with_program = fs::exists(program);
  if (with_probe) instances.push_back(spawn({probe, "run", "io.bench.probe"}));
  // The program's own folders, so that it leaves nothing behind.
  const fs::path home = folder / "home";
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    fs::create_directories(home / var);
    ::setenv(var, (home / var).c_str(), 1);
  }
  if (with_program) instances.push_back(spawn({program}));
  if ((with_probe && !wait_for_socket(folder / "io.bench.probe-siw")) ||
      (with_program && !wait_for_socket(folder / "io.lumrok.palomire-siw"))) {
    std::fprintf(stderr, "an instance did not start listening\n");
    return 1;
  }
  Figures baseline, probe_figures, program_figures;
  for (int i = 0; i < launches; ++i) {
    baseline.ms.push_back(timed_run({"/bin/true"}));
    if (with_probe) probe_figures.ms.push_back(timed_run({probe, "run", "io.bench.probe", "x"}));
    if (with_program) program_figures.ms.push_back(timed_run({program, "palomire://open?x=1"}));
  }
  for (const pid_t pid : instances) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  auto failed = [](const Figures& f) {
    return std::any_of(f.ms.begin(), f.ms.end(), [](double ms) { return ms < 0; });
  };
  if (failed(baseline) || failed(probe_figures) || failed(program_figures)) {
    std::fprintf(stderr, "a launch did not end with status 0\n");
    return 1;
  }
  std::sort(baseline.ms.begin(), baseline.ms.end());
  const double base = baseline.ms[baseline.ms.size() / 2];
  baseline.print("baseline: /bin/true", 0);
  if (with_probe) probe_figures.print("si_probe (transport only)", base);
  if (with_program) program_figures.print("palomire-headless with a link", base);
  if (!with_probe) std::printf("(no probe at %s)\n", probe.c_str());
  if (!with_program) std::printf("(no program at %s)\n", program.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  int launches = 50;
  std::string probe = (build / "tests/single_instance/si_probe").native();
  std::string program = (build / "palomire-headless").native();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--launches=", 0) == 0) {
      launches = std::max(1, std::stoi(arg.substr(11)));
    } else if (arg.rfind("--probe=", 0) == 0) {
      probe = arg.substr(8);
    } else if (arg.rfind("--program=", 0) == 0) {
      program = arg.substr(10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return launch_timings(launches, probe, program);
}

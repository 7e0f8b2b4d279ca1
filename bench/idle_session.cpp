// Idle benchmark of the real program (the palomire-e2e build on the e2e harness: Xvfb with a
// window manager, a private session bus with the fake desktop and its tray host, the local HTTPS
// test client): what the program costs while it waits, which is where a messaging program spends
// its day. Both the program and the engine's floor (tools/webkit_floor, a bare web view) show the
// same static page; over a measuring window each prints the CPU time of its whole process tree
// and its wake-ups (context switches, summed over every thread), with the window shown,
// minimised and (the program only) hidden in the tray, and the threads that woke most. Not a
// test; run it with bench/desktop_bench.py --only idle, or bench/idle.sh.
//   PALOMIRE_IDLE_SECONDS   the measuring window (default 60)
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "floor_program.hpp"
#include "proc_tree.hpp"
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using bench::entries;
using bench::field;
using bench::first_line;
using bench::process_tree;

// Quiet time after each change of state before the window opens: the engine's work after a load
// or a visibility change (layout, painting, its memory pressure timers) is over by then.
constexpr auto kSettle = 10s;

std::chrono::seconds measuring_window() {
  const char* text = std::getenv("PALOMIRE_IDLE_SECONDS");
  const int seconds = text ? std::atoi(text) : 60;
  return std::chrono::seconds(std::max(seconds, 1));
}

// Counters of one moment, per thread (ids are not reused within a window): time on a CPU in
// nanoseconds (schedstat, finer than the tick counts of stat) and context switches.
struct Snapshot {
  std::map<pid_t, long long> cpu_ns;
  std::map<pid_t, long> switches;             // voluntary + involuntary
  std::map<pid_t, std::string> thread_names;  // "process/thread"
};

long long cpu_ns_of(const std::string& task_dir) {
  return std::atoll(first_line(task_dir + "/schedstat").c_str());
}

Snapshot snapshot(pid_t root) {
  Snapshot s;
  for (const pid_t pid : process_tree(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string process = first_line(dir + "/comm");
    for (const std::string& task : entries(dir + "/task")) {
      const std::string status = dir + "/task/" + task + "/status";
      const pid_t tid = std::atoi(task.c_str());
      s.cpu_ns[tid] = cpu_ns_of(dir + "/task/" + task);
      s.switches[tid] =
          field(status, "voluntary_ctxt_switches") + field(status, "nonvoluntary_ctxt_switches");
      s.thread_names[tid] = process + "/" + first_line(dir + "/task/" + task + "/comm");
    }
  }
  return s;
}

struct Cost {
  double cpu_seconds = 0;
  long wakeups = 0;
  std::vector<std::pair<long, std::string>> busiest;  // wake-ups by thread name, most first
};

// What the tree spent between two snapshots; threads that began in between count from zero, and
// threads that ended in between are missed (the engine's idle processes keep theirs).
Cost cost_between(const Snapshot& from, const Snapshot& to) {
  Cost c;
  long long ns = 0;
  for (const auto& [tid, t] : to.cpu_ns) {
    const auto it = from.cpu_ns.find(tid);
    ns += t - (it == from.cpu_ns.end() ? 0 : it->second);
  }
  c.cpu_seconds = static_cast<double>(ns) / 1e9;
  std::map<std::string, long> by_name;
  for (const auto& [tid, n] : to.switches) {
    const auto it = from.switches.find(tid);
    const long woke = n - (it == from.switches.end() ? 0 : it->second);
    c.wakeups += woke;
    by_name[to.thread_names.at(tid)] += woke;
  }
  for (const auto& [name, n] : by_name) c.busiest.emplace_back(n, name);
  std::sort(c.busiest.rbegin(), c.busiest.rend());
  if (c.busiest.size() > 4) c.busiest.resize(4);
  return c;
}

void report(const std::string& who, const std::string& state, const Cost& c,
            std::chrono::seconds window) {
  const double seconds = static_cast<double>(window.count());
  std::string threads;
  for (const auto& [n, name] : c.busiest)
    threads += fmt::format("  {} {:.1f}/s", name, n / seconds);
  std::printf("idle %-8s %-10s CPU %8.4f s (%6.3f %% of a core)  wake-ups %6.1f/s |%s\n",
              who.c_str(), state.c_str(), c.cpu_seconds, 100.0 * c.cpu_seconds / seconds,
              c.wakeups / seconds, threads.c_str());
  std::fflush(stdout);
}

class Idle : public ProgramTest {
 protected:
  // A page with no script of its own: the test client's remote control polls its server, which
  // is not what an idle client does. The navigation stays on the client origin.
  void show_static_page() {
    m_pages->set_route(
        "/palomire/web/idle.html",
        {{"body_file", std::string(PALOMIRE_IDLE_PAGE)},
         {"headers", {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}}}});
    m_pages->run(m_main,
                 "setTimeout(() => { location.href = '/palomire/web/idle.html'; }, 50);"
                 " return null;",
                 5s);
    ASSERT_TRUE(wait([&] { return !m_pages->requests_to("/palomire/web/idle.html").empty(); }, 30s))
        << "the static page was not loaded";
  }

  Cost measure(pid_t root) {
    std::this_thread::sleep_for(kSettle);
    const Snapshot from = snapshot(root);
    std::this_thread::sleep_for(measuring_window());
    return cost_between(from, snapshot(root));
  }

  bool wait_state(XWindowId window, int wm_state) {
    return wait([&] {
      const auto facts = m_x->facts(window);
      return facts && facts->wm_state == wm_state;
    });
  }
};

TEST_F(Idle, ProgramBesideTheEngineFloor) {
  const auto window = measuring_window();
  std::printf("idle: %lld s a state, after %lld s of quiet, the same static page in both\n",
              static_cast<long long>(window.count()), static_cast<long long>(kSettle.count()));

  // The engine's floor first, then the program, in the same session.
  m_home = std::make_unique<TempFolder>();
  m_server = std::make_unique<HttpsTestServer>(PALOMIRE_E2E_WEB_DIR, "127.0.0.1", PALOMIRE_E2E_PORT,
                                               PALOMIRE_E2E_PKI);
  m_pages = std::make_unique<Pages>(*m_server);
  m_x = std::make_unique<X11Probe>();
  // The floor with the engine policy the program picks on a machine without a GPU render node.
  const pid_t floor = bench::spawn_floor(client_url(), m_home->path().string(),
                                         {"WEBKIT_DISABLE_DMABUF_RENDERER=1"});
  ASSERT_GT(floor, 0) << PALOMIRE_WEBKIT_FLOOR;
  std::map<std::string, Cost> costs;
  if (auto page = m_pages->wait_boot("/palomire/web/")) {
    m_main = *page;
    show_static_page();
    std::vector<XWindowId> floor_windows;
    wait([&] { return !(floor_windows = m_x->windows_of(floor)).empty(); });
    if (!HasFatalFailure() && !floor_windows.empty()) {
      costs["floor shown"] = measure(floor);
      report("floor", "shown", costs["floor shown"], window);
      m_x->minimize(floor_windows.front());
      if (wait_state(floor_windows.front(), 3)) {
        costs["floor minimised"] = measure(floor);
        report("floor", "minimised", costs["floor minimised"], window);
      } else {
        ADD_FAILURE() << "the floor's window was not minimised";
      }
    } else {
      ADD_FAILURE() << "the floor program shows no window";
    }
  } else {
    ADD_FAILURE() << "the floor program did not show the page";
  }
  kill(-floor, SIGTERM);
  waitpid(floor, nullptr, 0);
  kill(-floor, SIGKILL);  // its helper processes, in the same group
  m_x.reset();
  m_pages.reset();
  m_server.reset();
  m_home.reset();

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(show_static_page());
  const pid_t root = m_program->pid();
  const XWindowId main = main_window();
  costs["program shown"] = measure(root);
  report("palomire", "shown", costs["program shown"], window);
  m_x->minimize(main);
  ASSERT_TRUE(wait_state(main, 3)) << "the window was not minimised";
  costs["program minimised"] = measure(root);
  report("palomire", "minimised", costs["program minimised"], window);
  // The close button with a tray host on the bus: the window hides to the tray.
  m_x->request_close(main);
  ASSERT_TRUE(wait([&] {
    const auto facts = m_x->facts(main);
    return !facts || !facts->viewable;
  })) << "the window did not hide to the tray";
  costs["program hidden"] = measure(root);
  report("palomire", "in tray", costs["program hidden"], window);

  const auto ratio = [&](const char* ours, const char* theirs, double (*what)(const Cost&)) {
    const auto a = costs.find(ours), b = costs.find(theirs);
    if (a == costs.end() || b == costs.end() || what(b->second) <= 0) return std::string("n/a");
    return fmt::format("{:.2f}", what(a->second) / what(b->second));
  };
  const std::pair<const char*, double (*)(const Cost&)> measures[] = {
      {"CPU time", [](const Cost& c) { return c.cpu_seconds; }},
      {"wake-ups", [](const Cost& c) { return static_cast<double>(c.wakeups); }}};
  for (const auto& [name, what] : measures) {
    std::printf(
        "idle ratios of %s, palomire / floor: shown %s, minimised %s, in tray vs floor "
        "minimised %s\n",
        name, ratio("program shown", "floor shown", what).c_str(),
        ratio("program minimised", "floor minimised", what).c_str(),
        ratio("program hidden", "floor minimised", what).c_str());
  }
  std::printf("idle targets: in tray <= floor minimised and < 0.1 %% of a core; shown <= floor\n");
}

}  // namespace
}  // namespace palomire::testing

// Soak benchmark of the real program (the palomire-e2e build on the e2e harness: Xvfb, a private
// session bus with the fake desktop, the local HTTPS test client): a long session of bridge calls,
// badge changes, notifications, reloads and downloads, in rounds after two warm-up rounds. After
// the warm-up and after every round it prints, per process of the program's tree (the program and
// the engine's helper processes) and summed: PSS, anonymous and private memory (smaps_rollup),
// open files and threads. The goal: memory grows by less than 5 MiB from the warm-up to the end,
// open files and threads come back to where they were. PSS and private memory also move when other
// programs map the same libraries or stop doing so; anonymous memory is the steady figure. Not a
// test; run it with bench/soak.sh.
#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// The whole session; each measured round does a tenth, each warm-up round one more tenth.
struct Workload {
  int bridge_calls = 100000;
  int badge_changes = 10000;
  int notifications = 1000;
  int reloads = 200;
  int downloads = 50;
};
constexpr int kRounds = 10;
// Two rounds, so that the engine's pools and monitors that start late (garbage collector helper
// threads, the memory pressure monitor's files) have started before the baseline.
constexpr int kWarmUpRounds = 2;
// Quiet time before each sample: workers that end when idle (the toolkit's and the engine's
// thread pools) have ended by then.
constexpr auto kSettle = 20s;

struct Figures {
  long pss_kib = 0;
  long anon_kib = 0;
  long private_kib = 0;  // pages mapped by this process alone
  long files = 0;
  long threads = 0;
  int processes = 0;
  // What the open files are ("socket", "pipe", a path, ...) and the threads' names, with counts:
  // a change says where open files or threads went.
  std::map<std::string, long> file_kinds;
  std::map<std::string, long> thread_names;
  Figures& operator+=(const Figures& o) {
    pss_kib += o.pss_kib;
    anon_kib += o.anon_kib;
    private_kib += o.private_kib;
    files += o.files;
    threads += o.threads;
    processes += o.processes;
    for (const auto& [kind, n] : o.file_kinds) file_kinds[kind] += n;
    for (const auto& [name, n] : o.thread_names) thread_names[name] += n;
    return *this;
  }
};

// "socket:[1234]" -> "socket", "/tmp/x (deleted)" stays as it is.
std::string file_kind(const std::string& fd_link) {
  char target[4096];
  const ssize_t n = readlink(fd_link.c_str(), target, sizeof target - 1);
  if (n < 0) return "?";
  std::string text(target, static_cast<std::size_t>(n));
  if (const auto bracket = text.find(":["); bracket != std::string::npos) text.resize(bracket);
  return text;
}

// Figures by process name (helper processes come and go under new ids), and "total".
std::map<std::string, Figures> sample(pid_t root) {
  std::map<std::string, Figures> out;
  for (const pid_t pid : process_tree(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    Figures f;
    f.pss_kib = field(dir + "/smaps_rollup", "Pss");
    f.anon_kib = field(dir + "/smaps_rollup", "Anonymous");
    f.private_kib = field(dir + "/smaps_rollup", "Private_Clean") +
                    field(dir + "/smaps_rollup", "Private_Dirty");
    for (const std::string& fd : entries(dir + "/fd")) ++f.file_kinds[file_kind(dir + "/fd/" + fd)];
    for (const std::string& task : entries(dir + "/task"))
      ++f.thread_names[first_line(dir + "/task/" + task + "/comm")];
    for (const auto& [kind, count] : f.file_kinds) f.files += count;
    for (const auto& [name, count] : f.thread_names) f.threads += count;
    f.processes = 1;
    out[pid == root ? std::string("program") : first_line(dir + "/comm")] += f;
    out["total"] += f;
  }
  return out;
}

void print_sample(const std::string& when, const std::map<std::string, Figures>& figures) {
  for (const auto& [name, f] : figures) {
    std::printf(
        "soak %-10s %-16s procs %d  PSS %6.1f MiB  anon %6.1f MiB  private %6.1f MiB  files %3ld  "
        "threads %3ld\n",
        when.c_str(), name.c_str(), f.processes, f.pss_kib / 1024.0, f.anon_kib / 1024.0,
        f.private_kib / 1024.0, f.files, f.threads);
  }
  std::fflush(stdout);
}

class Soak : public ProgramTest {
 protected:
  // What every page of the client does when it starts: listen to its own event and to the end of
  // downloads, as the real client listens again after each reload.
  void prepare_page() {
    if (!m_bridge) return;
    m_pages->eval(m_main, R"JS(
      window.soakSeen = 0;
      window.downloadWaiters = [];
      await window.palomire.listen('soak', () => { window.soakSeen++; });
      await window.palomire.listen('download-finished', (e) => {
        const waiter = window.downloadWaiters.shift();
        if (waiter) waiter(e.payload);
      });
      return null;)JS");
  }

  // Concurrent bridge calls of several kinds, 50 in flight at a time.
  // Returns how many times the page's handler of the event it emits ran, per emit (1 when the
  // listeners of earlier documents are gone).
  double bridge_calls(int n) {
    long emits = 0, handled = 0;
    for (int left = n; left > 0;) {
      const int chunk = std::min(left, 5000);
      const Json result = m_pages->eval(m_main,
                                        fmt::format(R"JS(
        const payload = {{ n: 1, text: 'x'.repeat(200), list: [1, 2, 3] }};
        const calls = [
          () => window.palomire.invoke('plugin:window|is_fullscreen', {{}}),
          () => window.palomire.invoke('plugin:event|emit', {{ event: 'soak', payload }}),
          () => window.palomire.invoke('plugin:notification|is_permission_granted', {{}}),
          () => window.palomire.invoke('set_window_title', {{ title: 'Palomire' }}),
          () => window.palomire.invoke('plugin:event|emit_to',
              {{ target: {{ kind: 'WebviewWindow', label: 'nobody' }}, event: 'soak', payload }}),
        ];
        let done = 0;
        const seen = window.soakSeen;
        while (done < {0}) {{
          const batch = [];
          for (let i = 0; i < 50 && done < {0}; i++, done++) batch.push(calls[done % calls.length]());
          await Promise.all(batch);
        }}
        await new Promise((resolve) => setTimeout(resolve, 200));  // events still on their way
        return {{ done, handled: window.soakSeen - seen }};)JS",
                                                    chunk),
                                        120s);
      EXPECT_EQ(result.value("done", 0), chunk);
      if (HasFailure()) return 0;
      emits += (chunk + 3) / 5;  // every fifth call, from the second one on
      handled += result.value("handled", 0L);
      left -= chunk;
    }
    return emits ? static_cast<double>(handled) / emits : 0;
  }

  void badge_changes(int n) {
    if (n == 0) return;
    const Json done = m_pages->eval(m_main,
                                    fmt::format(R"JS(
      for (let i = 0; i < {0}; i++)
        await window.palomire.invoke('set_notifications_count',
                                     {{ amount: (i * 7) % 130, isMuted: i % 11 === 0 }});
      await window.palomire.invoke('set_notifications_count', {{ amount: 0, isMuted: false }});
      return {0};)JS",
                                                n),
                                    300s);
    ASSERT_EQ(done, n);
  }

  void notifications(int n) {
    if (n == 0) return;
    const std::size_t before = m_desktop->notifications().size();
    const Json done = m_pages->eval(m_main,
                                    fmt::format(R"JS(
      for (let i = 0; i < {0}; i++)
        await window.palomire.invoke('plugin:notification|notify',
                                     {{ options: {{ title: 'Soak ' + i, body: 'Message ' + i }} }});
      return {0};)JS",
                                                n),
                                    300s);
    ASSERT_EQ(done, n);
    ASSERT_TRUE(m_desktop->wait([&] { return m_desktop->notifications().size() == before + n; }));
  }

  void reloads(int n) {
    for (int i = 0; i < n; ++i) {
      m_pages->run(m_main, "setTimeout(() => location.reload(), 100); return null;", 5s);
      auto page = m_pages->wait_boot("/palomire/web/", 30s);
      ASSERT_TRUE(page) << "no page after reload " << i;
      m_main = *page;
      ASSERT_NO_FATAL_FAILURE(prepare_page());
    }
  }

  void downloads(int n) {
    for (int i = 0; i < n; ++i) {
      // A name of its own per download: the session is about memory, not about name clashes.
      const std::string name = "soak-" + std::to_string(++m_downloads) + ".bin";
      m_pages->set_route(
          "/palomire/web/" + name,
          {{"body_file", std::string(PALOMIRE_E2E_WEB_DIR) + "/palomire/web/file.bin"},
           {"headers", {{"Content-Type", "application/octet-stream"}}}});
      const Json finished = m_pages->eval(m_main,
                                          fmt::format(R"JS(
        const finished = new Promise((resolve) => window.downloadWaiters.push(resolve));
        const a = document.createElement('a');
        a.href = '{}';
        a.download = '';
        document.body.appendChild(a);
        a.click();
        a.remove();
        return await finished;)JS",
                                                      name),
                                          60s);
      ASSERT_EQ(finished.value("success", false), true) << name << ": " << finished.dump();
    }
  }

  // The time each kind of work took, too: work that slows down from round to round is a sign of
  // state piling up as well.
  void round(const Workload& w, int share, const std::string& name) {
    std::string times;
    const auto timed = [&](const char* what, auto&& work) {
      if (HasFatalFailure()) return;
      const auto from = std::chrono::steady_clock::now();
      work();
      times += fmt::format(
          "  {} {:.1f} s", what,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    };
    double per_emit = 0;
    timed("bridge", [&] { per_emit = bridge_calls(w.bridge_calls / share); });
    times += fmt::format(" ({:.1f} handler runs per emit)", per_emit);
    timed("badges", [&] { badge_changes(w.badge_changes / share); });
    timed("notifications", [&] { notifications(w.notifications / share); });
    timed("downloads", [&] { downloads(w.downloads / share); });
    timed("reloads", [&] { reloads(w.reloads / share); });
    std::printf("soak %-10s took%s\n", name.c_str(), times.c_str());
  }

  void session(pid_t root, const Workload& w);

  int m_downloads = 0;
  bool m_bridge = true;  // false: a page without the program's bridge (the engine's floor)
};

void print_growth(const std::map<std::string, Figures>& from,
                  const std::map<std::string, Figures>& to) {
  for (const auto& [name, end] : to) {
    const auto it = from.find(name);
    const Figures start = it == from.end() ? Figures{} : it->second;
    std::printf(
        "soak growth     %-16s PSS %+6.1f MiB  anon %+6.1f MiB  private %+6.1f MiB  files %+3ld  "
        "threads %+3ld\n",
        name.c_str(), (end.pss_kib - start.pss_kib) / 1024.0,
        (end.anon_kib - start.anon_kib) / 1024.0, (end.private_kib - start.private_kib) / 1024.0,
        end.files - start.files, end.threads - start.threads);
    if (name == "total") continue;
    for (const auto what : {&Figures::file_kinds, &Figures::thread_names}) {
      std::map<std::string, long> change = end.*what;
      for (const auto& [item, count] : start.*what) change[item] -= count;
      for (const auto& [item, count] : change) {
        if (count != 0)
          std::printf("soak growth     %-16s   %s %s: %+ld\n", name.c_str(),
                      what == &Figures::file_kinds ? "open" : "thread", item.c_str(), count);
      }
    }
  }
}

// The session's size, as the environment asks for it.
Workload workload() {
  Workload w;
  if (std::getenv("PALOMIRE_SOAK_QUICK")) {  // a trial of the harness: a twentieth of the session
    w = {w.bridge_calls / 20, w.badge_changes / 20, w.notifications / 20, w.reloads / 20, 10};
  }
  // One kind of work alone, to find which one makes a process grow.
  if (const char* only = std::getenv("PALOMIRE_SOAK_ONLY")) {
    const std::string kind = only;
    if (kind != "bridge") w.bridge_calls = 0;
    if (kind != "badges") w.badge_changes = 0;
    if (kind != "notifications") w.notifications = 0;
    if (kind != "reloads") w.reloads = 0;
    if (kind != "downloads") w.downloads = 0;
  }
  return w;
}

void Soak::session(pid_t root, const Workload& w) {
  // More rounds of the same size, to see whether a growth levels off.
  const int rounds = std::getenv("PALOMIRE_SOAK_ROUNDS")
                         ? std::atoi(std::getenv("PALOMIRE_SOAK_ROUNDS"))
                         : kRounds;
  std::printf(
      "soak: %d warm-up rounds, then %d rounds of %d bridge calls, %d badge changes, "
      "%d notifications, %d downloads, %d reloads\n",
      kWarmUpRounds, rounds, w.bridge_calls / kRounds, w.badge_changes / kRounds,
      w.notifications / kRounds, w.downloads / kRounds, w.reloads / kRounds);
  const auto began = std::chrono::steady_clock::now();
  for (int r = 0; r < kWarmUpRounds; ++r) ASSERT_NO_FATAL_FAILURE(round(w, kRounds, "warm-up"));
  std::this_thread::sleep_for(kSettle);
  const auto warm = sample(root);
  print_sample("warm-up", warm);
  std::map<std::string, Figures> last;
  for (int r = 1; r <= rounds; ++r) {
    const std::string name = "round " + std::to_string(r);
    ASSERT_NO_FATAL_FAILURE(round(w, kRounds, name));
    std::this_thread::sleep_for(kSettle);
    last = sample(root);
    print_sample(name, last);
  }
  print_growth(warm, last);
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60;
  std::printf(
      "soak: %.1f minutes; target: PSS and anonymous growth of the total < 5 MiB, files "
      "and threads +0\n",
      minutes);
}

TEST_F(Soak, LongSession) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(prepare_page());
  session(m_program->pid(), workload());
}

// The baseline, side by side in the same run: the engine alone (tools/webkit_floor, a bare web
// view) showing the same page, reloaded as often. What its processes grow by is the engine's
// own; compare the program's run with PALOMIRE_SOAK_ONLY=reloads.
TEST_F(Soak, EngineFloorReloads) {
  m_home = std::make_unique<TempFolder>();
  m_server = std::make_unique<HttpsTestServer>(PALOMIRE_E2E_WEB_DIR, "127.0.0.1", PALOMIRE_E2E_PORT,
                                               PALOMIRE_E2E_PKI);
  m_pages = std::make_unique<Pages>(*m_server);
  m_bridge = false;
  const pid_t floor = bench::spawn_floor(client_url(), m_home->path().string());
  ASSERT_GT(floor, 0) << PALOMIRE_WEBKIT_FLOOR;
  if (auto page = m_pages->wait_boot("/palomire/web/")) {
    m_main = *page;
    Workload w = workload();
    session(floor, {0, 0, 0, w.reloads, 0});
  } else {
    ADD_FAILURE() << "the floor program did not show the page";
  }
  kill(-floor, SIGTERM);
  waitpid(floor, nullptr, 0);
  kill(-floor, SIGKILL);  // its helper processes, in the same group
}

}  // namespace
}  // namespace palomire::testing

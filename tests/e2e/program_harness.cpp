// The e2e harness: program runs, page control through the test server, fixtures.
#include "program_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file_descriptor_linux.hpp"
#include "base/png.hpp"

// Starts a program in a scratch home, exchanges scripts and answers with its web pages through a
// local HTTPS server, and wraps both in a test fixture. A command for a page is published as a
// route under /ctl/cmd/, and boots and answers come back as requests that read_log collects from
// the server's requests.jsonl. Nothing here is pushed: waits poll the process, the log or the X
// server until a deadline. The fixture's start must run before its other helpers, because it makes
// the home, servers, desktop and probe they use, and TearDown takes them down with the program
// first.
extern char** environ;

namespace palomire::testing {

namespace {

// Decodes a query value: "a%20b+c" becomes "a b c". A percent sign without two hex digits after it
// is kept as it stands, so malformed input never throws.
std::string decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist: a trailing "%4" is copied literally. The casts
    // matter because isxdigit is undefined for negative char values.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      const std::string hex(text.substr(i + 1, 2));
      out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Only the values are decoded, not the names. A pair without '=' is dropped and a repeated name
// keeps its last value: "a=1&b&a=2" gives just a = "2".
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos)
      out[std::string(pair.substr(0, eq))] = decode_component(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

// Finds direct children only, not grandchildren. The kernel cuts process names to 15 characters,
// so a longer `name` would match nothing.
std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(file, stat)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so the last ')' ends it.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has ended and only waits to be reaped, so it does not count as live.
    if (ppid == parent && state != "Z" && comm.starts_with(name)) out.push_back(std::stoi(pid));
  }
  return out;
}

bool run_tool(const std::vector<std::string>& args) {
  // argv needs writable char pointers, and they point into this copy, which has to live until the
  // spawn. `args` must hold at least the tool's name.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- Program ------------------------------------------------------------------------------------

Program::Program(const std::filesystem::path& home, const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments, const std::filesystem::path& path) {
  // A map holds each name once, so later layers replace earlier ones: the test's own environment,
  // then the folders in the home, then the caller's entries, which can therefore override even
  // HOME.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  const std::string h = home.string();
  env["HOME"] = h;
  env["XDG_CONFIG_HOME"] = h + "/config";
  env["XDG_DATA_HOME"] = h + "/data";
  env["XDG_CACHE_HOME"] = h + "/cache";
  env["XDG_STATE_HOME"] = h + "/state";
  env["XDG_RUNTIME_DIR"] = h + "/run";
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    // An '=' in last place means an empty value: "FOO=" removes FOO. Otherwise the first '='
    // splits, so "A=b=c" sets A to "b=c".
    if (eq == entry.size() - 1) {
      env.erase(entry.substr(0, eq));
    } else {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  std::vector<std::string> flat;
  for (auto& [name, value] : env) flat.push_back(name + "=" + value);
  // Pointers are taken only once `flat` is full, since its growth would move the strings and leave
  // them dangling.
  std::vector<char*> envp;
  for (auto& e : flat) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The counter gives each run its own log, so a restart in the same home does not overwrite the
  // previous run's output, and output() shows one run only.
  static int runs = 0;
  m_output = home / ("program-" + std::to_string(++runs) + ".log");
  // Close-on-exec keeps this descriptor itself out of the program; the duplicates made on 1 and 2
  // do not inherit the flag and stay open there.
  const FileDescriptor out(open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 2);
  // In its home, as a program started from the desktop's menu (where the print dialog's file
  // printer writes, for one).
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With group 0 the child leads a new group whose id equals its pid, which is what lets the
  // destructor signal the whole group with -m_pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string program = path.empty() ? std::string(PALOMIRE_E2E_PROGRAM) : path.string();
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A failed spawn leaves -1, which running() reports as not running and the destructor takes as
  // nothing to kill.
  if (posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
    m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

// Asks the group to end, allows it 5 s, then forces it. The second wait reaps a process that had
// to be killed and returns at once when the first already saw the exit.
Program::~Program() {
  if (m_pid <= 0) return;
  if (running()) {
    kill(-m_pid, SIGTERM);
    if (!wait_exit(5s)) kill(-m_pid, SIGKILL);
    (void)wait_exit(5s);
  }
  // The engine's helper processes are in the same group and end with it.
  kill(-m_pid, SIGKILL);
}

// Also reaps the process: the first call after its end stores the status, and later calls answer
// from m_status without another waitpid, which would no longer find the child.
bool Program::running() {
  if (m_status || m_pid <= 0) return false;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
    // A process ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Returns nullopt on a timeout, and immediately when the program never started, as there is no
// status to report.
std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return m_status;
}

std::string Program::output() const { return read_file(m_output); }

// ---- Pages --------------------------------------------------------------------------------------

Pages::Pages(const HttpsTestServer& server) : m_server(server) {}

// Reads only what was added since the last call and appends it to m_seen. A log that does not
// exist yet reads as empty, so calling early does no harm.
void Pages::read_log() {
  std::ifstream in(m_server.folder() / "requests.jsonl", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(m_log_offset));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The server may be in the middle of writing a line, so only text up to the last newline is
  // taken. With 120 new bytes and that newline at index 99, the offset moves by 100 and the other
  // 20 are read again next time.
  const auto end = chunk.rfind('\n');
  if (end == std::string::npos) return;
  m_log_offset += end + 1;
  std::string_view rest(chunk.data(), end + 1);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // A line that is not a JSON object is passed over for good, because the offset has already
    // moved beyond it.
    if (auto entry = parse_json(rest.substr(0, nl)); entry && entry->is_object()) {
      m_seen.emplace_back(entry->value("path", ""), parse_query(entry->value("query", "")));
    }
    rest.remove_prefix(nl + 1);
  }
}

// Returns copies of the whole history, not just new requests, so callers must tell old entries
// from the one they expect.
std::vector<std::map<std::string, std::string>> Pages::requests_to(std::string_view path) {
  read_log();
  std::vector<std::map<std::string, std::string>> out;
  for (auto& [p, query] : m_seen)
    if (p == path) out.push_back(query);
  return out;
}

std::optional<Page> Pages::wait_boot(std::string_view href_part,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    read_log();
    std::size_t boots = 0;
    for (auto& [path, query] : m_seen) {
      if (path != "/ctl/boot") continue;
      // Boots are numbered by their order in the log, and those up to the last one returned are
      // skipped. With one taken and three seen, a match on the third sets the count to 3, so the
      // second, which did not match, is never offered again. A timeout leaves the count unchanged.
      if (boots++ < m_boots_taken) continue;
      auto boot = parse_json(query["v"]);
      if (!boot) continue;
      const std::string href = boot->value("href", "");
      if (href.find(href_part) == std::string::npos) continue;
      m_boots_taken = boots;
      return Page{query["page"], *boot};
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// The server is given the full table each time, so m_routes has to keep every earlier route, the
// command routes included.
void Pages::set_route(const std::string& path, Json response) {
  m_routes[path] = std::move(response);
  m_server.set_routes(m_routes);
}

// Commands are numbered from 1 for each page. A page has one command route, so a new command
// replaces the previous one in the table.
int Pages::send(const Page& page, const std::string& js) {
  const int seq = ++m_seq[page.id];
  Json command = Json::object();
  command["seq"] = seq;
  command["js"] = js;
  Json response = Json::object();
  response["body"] = command.dump();
  // no-store keeps the engine from answering a later fetch of the same address with an old
  // command.
  response["headers"] = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  set_route("/ctl/cmd/" + page.id, response);
  return seq;
}

std::optional<Json> Pages::run(const Page& page, const std::string& js,
                               std::chrono::milliseconds timeout) {
  const std::string seq_text = std::to_string(send(page, js));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& query : requests_to("/ctl/result")) {
      // Both must match: the history holds the answers to earlier commands, and two pages can use
      // the same number.
      if (query["page"] != page.id || query["seq"] != seq_text) continue;
      Json out = Json::object();
      out["ok"] = query["ok"] == "1";
      // A value that does not parse as JSON becomes null; whether the script succeeded is told by
      // "ok" alone.
      out["value"] = parse_json(query["v"]).value_or(Json());
      return out;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Its failures are not fatal, so the test carries on: with null after a timeout, or with the
// reported error value after a failed script.
Json Pages::eval(const Page& page, const std::string& js, std::chrono::milliseconds timeout) {
  auto answer = run(page, js, timeout);
  EXPECT_TRUE(answer) << "no answer from the page to: " << js;
  if (!answer) return Json();
  EXPECT_TRUE((*answer)["ok"].get<bool>()) << js << " failed: " << (*answer)["value"].dump();
  return (*answer)["value"];
}

// ---- ProgramTest --------------------------------------------------------------------------------

void ProgramTest::start(Setup setup) {
  // A home is kept only when the test says it prepared one and it exists; otherwise a second start
  // in one test gets a fresh folder.
  if (!setup.prepared_home || !m_home) m_home = std::make_unique<TempFolder>();
  const auto& home = m_home->path();
  for (const char* sub : {"config", "data", "cache", "state", "data/applications"})
    std::filesystem::create_directories(home / sub);
  std::filesystem::create_directories(home / "run");
  // The runtime folder must be open to its owner alone, and create_directories leaves the mode to
  // the umask.
  chmod((home / "run").c_str(), 0700);
  // The desktop's default browser is a recorder, so that opening a link is seen and nothing
  // real starts.
  const auto recorder = home / "fake-browser.sh";
  // Each opened link is appended as a line of its own, so a test can see several in order.
  write_file(recorder, "#!/bin/sh\necho \"$1\" >> \"" + (home / "opened.txt").string() + "\"\n");
  chmod(recorder.c_str(), 0755);
  // This and mimeapps.list lie where XDG_DATA_HOME and XDG_CONFIG_HOME point once Program has set
  // them, so the lookup of a link's handler finds the recorder.
  write_file(home / "data/applications/fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + recorder.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                 "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
  write_file(home / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
             "x-scheme-handler/http=fake-browser.desktop\n"
             "x-scheme-handler/mailto=fake-browser.desktop\n"
             "x-scheme-handler/tel=fake-browser.desktop\n");

  if (!setup.client_server_down) start_client_server();
  m_foreign =
      std::make_unique<HttpsTestServer>(PALOMIRE_E2E_WEB_DIR, "127.0.0.1", 0, PALOMIRE_E2E_PKI);
  m_foreign_pages = std::make_unique<Pages>(*m_foreign);
  m_desktop = std::make_unique<FakeDesktop>(setup.desktop);
  // On a Wayland session there is no X server to read.
  if (const char* display = std::getenv("DISPLAY"); display && *display)
    m_x = std::make_unique<X11Probe>();
  // The hooks run after the servers, desktop and probe are made, so they may use them (for example
  // m_x to add a panel), and before the program can read the home.
  if (setup.prepare_home) setup.prepare_home(home);
  std::filesystem::path program;
  if (setup.install) program = setup.install(home);
  m_program =
      std::make_unique<Program>(home, setup.environment, std::vector<std::string>{}, program);
  // No client page can boot without its server, so m_main is not set here; the test has to start
  // the server and wait for the boot itself.
  if (setup.client_server_down) return;
  auto page = m_pages->wait_boot("/palomire/web/");
  ASSERT_TRUE(page) << "the client page did not start; program output:\n" << m_program->output();
  m_main = *page;
}

// Pages keeps a reference to the server, so it is made anew with it, starting with no routes and
// no log read.
void ProgramTest::start_client_server() {
  m_server = std::make_unique<HttpsTestServer>(PALOMIRE_E2E_WEB_DIR, "127.0.0.1", PALOMIRE_E2E_PORT,
                                               PALOMIRE_E2E_PKI);
  m_pages = std::make_unique<Pages>(*m_server);
}

// The old run must end before the new one opens the same home. Pages is kept, and its count of
// boots makes the wait skip those already returned. Neither the environment nor the installed
// program of start() is carried over.
void ProgramTest::restart_program(const std::vector<std::string>& environment) {
  m_program.reset();
  m_program = std::make_unique<Program>(m_home->path(), environment);
  auto page = m_pages->wait_boot("/palomire/web/");
  ASSERT_TRUE(page) << "the client page did not start again; program output:\n"
                    << m_program->output();
  m_main = *page;
}

void ProgramTest::TearDown() {
  // The log lies in the home, so it has to be printed before the home is released.
  if (HasFailure() && m_program) std::cerr << "program output:\n" << m_program->output() << "\n";
  // The program ends while its servers, desktop and home still exist, and each Pages goes before
  // the server it refers to. Resetting an empty pointer does nothing, so a test may call this
  // itself between rounds.
  m_program.reset();
  m_x.reset();
  m_desktop.reset();
  m_foreign_pages.reset();
  m_pages.reset();
  m_foreign.reset();
  m_server.reset();
  m_home.reset();
}

std::string ProgramTest::client_url(std::string_view rest) const {
  // Known before its server runs (the port is fixed).
  return "https://127.0.0.1:" + std::to_string(PALOMIRE_E2E_PORT) + "/palomire/web/" +
         std::string(rest);
}

std::string ProgramTest::foreign_url(std::string_view rest) const { return m_foreign->url(rest); }

// Needs the X probe once a program has been started, so it is not for a Wayland session.
std::vector<XWindowId> ProgramTest::windows() {
  std::vector<XWindowId> out;
  if (!m_program) return out;
  for (XWindowId w : m_x->windows_of(m_program->pid())) {
    // Client windows only: not the legacy tray's icon window or a menu.
    auto f = m_x->facts(w);
    if (f && f->width >= 200 && f->height >= 150) out.push_back(w);
  }
  return out;
}

// Takes the first window in the server's list. If none appears in time the test fails but
// continues, with 0 as the window.
XWindowId ProgramTest::main_window() {
  std::vector<XWindowId> found;
  wait([&] {
    found = windows();
    return !found.empty();
  });
  EXPECT_FALSE(found.empty()) << "no client window on the X server";
  return found.empty() ? 0 : found.front();
}

bool ProgramTest::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // One last check, since the condition may have come true during the final sleep. `done` runs
    // repeatedly, so it must bear repetition.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The rejection is caught in the page and returned as data, so a test can expect a command to fail
// without eval failing the test. Dumping the name as JSON quotes and escapes it for the script.
Json ProgramTest::invoke(const Page& page, const std::string& command, const Json& args) {
  const std::string js = "try { return { ok: true, value: await window.palomire.invoke(" +
                         Json(command).dump() + ", " + args.dump() +
                         ") }; } catch (e) { return { ok: false, error: String(e) }; }";
  return m_pages->eval(page, js);
}

void ProgramTest::save_picture(const Image& image, const std::string& name) {
  std::filesystem::create_directories(PALOMIRE_E2E_SCREENSHOTS);
  auto png = encode_png(image);
  ASSERT_TRUE(png);
  write_file(std::filesystem::path(PALOMIRE_E2E_SCREENSHOTS) / (name + ".png"),
             std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// Searches the whole output of the current run, so text printed before the call also counts.
bool ProgramTest::wait_output(std::string_view text, std::chrono::milliseconds timeout) {
  return wait([&] { return m_program->output().find(text) != std::string::npos; }, timeout);
}

void ProgramTest::keys(XWindowId window, const std::string& keys) {
  // The key command below names no window and types into whichever has the focus, so activation
  // has to be complete first; --sync waits for it.
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", keys}));
}

void ProgramTest::save_screenshot(XWindowId window, const std::string& name) {
  auto shot = m_x->capture(window);
  ASSERT_TRUE(shot) << "no screenshot of " << name;
  save_picture(*shot, name);
}

}  // namespace palomire::testing

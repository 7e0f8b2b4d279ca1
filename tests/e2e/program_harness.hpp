// The e2e harness: the real program (the palomire-e2e variant) started in a fresh home, the test
// web client served at the variant's origin, a second server for another origin, the fake
// desktop on the session bus and a probe of the X server. A test drives the client's pages by
// handing them scripts (see web/palomire/web/control.js).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/https_server.hpp"
#include "base/json.hpp"
#include "fake_desktop.hpp"
#include "x11_probe.hpp"

namespace palomire::testing {

using namespace std::chrono_literals;

// Runs a helper program (xdotool, ...) to its end; true when it exited with 0.
bool run_tool(const std::vector<std::string>& argv);

// The live children of `parent` whose process name starts with `name` ("WebKit": all of the
// engine's processes; "WebKitWebProces": its web processes).
std::vector<pid_t> children_named(pid_t parent, std::string_view name);

// The program as a child process in its own process group.
class Program {
 public:
  // `environment` entries NAME=VALUE replace or add to the test's own; NAME= removes one.
  // `arguments` follow the program's path on its command line.
  // `program`: the e2e build variant unless another is named.
  Program(const std::filesystem::path& home, const std::vector<std::string>& environment = {},
          const std::vector<std::string>& arguments = {},
          const std::filesystem::path& program = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return m_pid; }
  bool running();
  // The exit status (or 128 + signal), once the process has ended within the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
  std::string output() const;  // standard output and error

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::filesystem::path m_output;
};

struct Page {
  std::string id;
  Json boot;  // what the page reported when it started
};

// The test client's pages served by one server, and their answers.
class Pages {
 public:
  explicit Pages(const HttpsTestServer& server);
  // A page that started after the last call (optionally with `href_part` in its address).
  std::optional<Page> wait_boot(std::string_view href_part = "",
                                std::chrono::milliseconds timeout = 30s);
  // Hands the page the body of an async function to run and returns at once: for a script that
  // navigates away, whose answer the navigation may cancel. Returns the command's number.
  int send(const Page& page, const std::string& js);
  // Runs the body of an async function in the page: {"ok": bool, "value": ...}, or nullopt when
  // no answer came.
  std::optional<Json> run(const Page& page, const std::string& js,
                          std::chrono::milliseconds timeout = 20s);
  // The value of a successful run (a failed or missing answer fails the test).
  Json eval(const Page& page, const std::string& js, std::chrono::milliseconds timeout = 20s);
  // Requests of the server to `path` since the start, with their decoded query parameters.
  std::vector<std::map<std::string, std::string>> requests_to(std::string_view path);
  // Adds or replaces a route of the server's table.
  void set_route(const std::string& path, Json response);

 private:
  void read_log();

  const HttpsTestServer& m_server;
  Json m_routes = Json::object();
  std::size_t m_log_offset = 0;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> m_seen;
  std::size_t m_boots_taken = 0;
  std::map<std::string, int> m_seq;
};

// What a fixture needs: folders, servers, desktop, X.
class ProgramTest : public ::testing::Test {
 protected:
  struct Setup {
    FakeDesktop::Options desktop;
    std::vector<std::string> environment;
    // Runs on the fresh home before the program starts: files left by the user or earlier runs.
    std::function<void(const std::filesystem::path& home)> prepare_home;
    // Runs in the new home before the program starts; returns the program to start there (empty:
    // the e2e build variant).
    std::function<std::filesystem::path(const std::filesystem::path& home)> install;
    // The test made m_home (and what it holds) already.
    bool prepared_home = false;
    // The client origin's server starts later (start_client_server), not before the program.
    bool client_server_down = false;
  };
  void start(Setup setup);
  void start() { start(Setup{}); }
  // Starts the client origin's server (after a start with client_server_down).
  void start_client_server();
  // Restarts the program in the same home (for what must outlive a run).
  void restart_program(const std::vector<std::string>& environment = {});
  void TearDown() override;

  std::string client_url(std::string_view rest = "") const;
  std::string foreign_url(std::string_view rest) const;
  // The program's client windows as the X server lists them.
  std::vector<XWindowId> windows();
  XWindowId main_window();
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);
  // Invokes a bridge command in a page: {"ok": ..., "value"/"error": ...}.
  Json invoke(const Page& page, const std::string& command, const Json& args);
  void save_screenshot(XWindowId window, const std::string& name);
  void save_picture(const Image& image, const std::string& name);
  // Whether the program's output so far holds `text`, waiting for it up to `timeout`.
  bool wait_output(std::string_view text, std::chrono::milliseconds timeout = 15s);
  // Synthesised input to the window (xdotool): focuses it first.
  void keys(XWindowId window, const std::string& keys);

  std::unique_ptr<TempFolder> m_home;
  std::unique_ptr<HttpsTestServer> m_server;   // the client origin
  std::unique_ptr<HttpsTestServer> m_foreign;  // another origin on the same host
  std::unique_ptr<Pages> m_pages;
  std::unique_ptr<Pages> m_foreign_pages;
  std::unique_ptr<FakeDesktop> m_desktop;
  std::unique_ptr<X11Probe> m_x;  // none on a Wayland session
  std::unique_ptr<Program> m_program;
  Page m_main;
};

}  // namespace palomire::testing

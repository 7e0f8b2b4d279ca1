// Test helper: starts tests/support/https_server.py on 127.0.0.1 with a test certificate
// authority, lets a test rewrite its routes and read the requests it received. Header-only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "base/json.hpp"
#include "files.hpp"

extern char** environ;

namespace palomire::testing {

// The source tree's tests/support folder, found from the test data folder.
inline std::filesystem::path support_dir() {
  return std::filesystem::path(PALOMIRE_TEST_DATA_DIR).parent_path() / "support";
}

// A TCP port on 127.0.0.1 where nothing listens (bound once, then released).
inline int closed_port() {
  const FileDescriptor fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class HttpsTestServer {
 public:
  // Starts the server with an empty route table; `root` (optional) is served as static files.
  // `host` is a loopback address; the certificate names 127.0.0.1 and localhost only. `port` 0
  // picks a free one; `pki` (optional) is a certificate folder to use (made when missing), so that
  // several servers and a build variant can share one test authority.
  // `proxy`: a plain-HTTP forward proxy instead (see https_server.py --proxy).
  explicit HttpsTestServer(std::filesystem::path root = {}, std::string host = "127.0.0.1",
                           int port = 0, std::filesystem::path pki_folder = {}, bool proxy = false)
      : m_host(std::move(host)), m_pki(pki_folder.empty() ? m_folder.path() / "pki" : pki_folder) {
    m_routes = m_folder.path() / "routes.json";
    m_log = m_folder.path() / "requests.jsonl";
    write_file(m_routes, "{}");
    const std::string script = (support_dir() / "https_server.py").string();
    const std::string pki = m_pki.string();
    std::vector<std::string> args = {"python3",
                                     script,
                                     "--pki",
                                     pki,
                                     "--routes",
                                     m_routes.string(),
                                     "--log",
                                     m_log.string(),
                                     "--exit-on-stdin-eof",
                                     "--host",
                                     m_host,
                                     "--port",
                                     std::to_string(port)};
    if (proxy) args.push_back("--proxy");
    if (!root.empty()) {
      args.push_back("--root");
      args.push_back(root.string());
    }
    Pipe to_child = open_pipe(O_CLOEXEC);
    Pipe from_child = open_pipe(O_CLOEXEC);
    if (!to_child.read_end || !from_child.read_end) throw std::runtime_error("pipe failed");
    m_stdin = std::move(to_child.write_end);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child.read_end.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, from_child.write_end.get(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    to_child.read_end.reset();
    from_child.write_end.reset();
    if (rc != 0) throw std::runtime_error("could not start python3");

    // The first line is "PORT <n>"; certificate generation takes a moment.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_child.read_end.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = read(from_child.read_end.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    from_child.read_end.reset();
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("the test HTTPS server did not start");
    }
    m_port = std::stoi(line.substr(5));
  }

  ~HttpsTestServer() { stop(); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return m_port; }
  std::string url(std::string_view path) const {
    return "https://" + m_host + ":" + std::to_string(m_port) + std::string(path);
  }
  std::string ca_file() const { return (m_pki / "ca.pem").string(); }
  const std::filesystem::path& folder() const { return m_folder.path(); }

  // Replaces the route table (see https_server.py for the response keys).
  void set_routes(const Json& routes) const {
    const auto next = m_folder.path() / "routes.json.next";
    write_file(next, routes.dump());
    std::filesystem::rename(next, m_routes);
  }

  // The requests received so far, oldest first.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream in(read_file(m_log));
    for (std::string line; std::getline(in, line);)
      if (auto j = parse_json(line)) out.push_back(*j);
    return out;
  }
  void clear_requests() const { write_file(m_log, ""); }

 private:
  void stop() {
    m_stdin.reset();
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }

  TempFolder m_folder;
  std::string m_host;
  std::filesystem::path m_pki;
  std::filesystem::path m_routes;
  std::filesystem::path m_log;
  pid_t m_pid = -1;
  FileDescriptor m_stdin;
  int m_port = 0;
};

// The base of a test suite that shares one server. Proxies named in the environment are turned
// off, so that requests go straight to 127.0.0.1.
template <typename Base>
class WithHttpsServer : public Base {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    server = new HttpsTestServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static inline HttpsTestServer* server = nullptr;
};

}  // namespace palomire::testing

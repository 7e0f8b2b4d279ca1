// A child process for the process tests: spawned with its own environment and folder, its standard
// output read line by line with time limits, killed if the test leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_descriptor_linux.hpp"

// Runs a program as a child process and lets a test follow its standard output and its end. The
// constructor spawns it with a pipe on standard output. next_line moves bytes from the pipe into a
// buffer and cuts lines off it, and the two searching readers are loops over next_line, so lines
// they pass over are consumed and stay visible through lines() alone. wait reaps the child and
// keeps its status, which signal and the destructor check before they touch the process id.
extern char** environ;

namespace palomire::testing_support {

struct ChildOptions {
  // Variables to set (a value) or to remove (nullopt) in the child's copy of our environment.
  std::map<std::string, std::optional<std::string>> environment;
  std::string working_directory;  // empty: ours
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
    Pipe out = open_pipe(O_CLOEXEC);
    if (!out.read_end) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
    if (!options.working_directory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (options.environment.count(name) == 0) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) {
      if (value) env_strings.push_back(name + "=" + *value);
    }
    std::vector<char*> env_pointers;
    for (auto& s : env_strings) env_pointers.push_back(s.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& s : args) arg_pointers.push_back(s.data());
    arg_pointers.push_back(nullptr);
    const int error = ::posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    out.write_end.reset();
    if (error != 0) {
      m_pid = -1;
      return;
    }
    m_stdout = std::move(out.read_end);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }

  // The next line of standard output, or nullopt at end of output or after `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        m_lines.push_back(line);
        return line;
      }
      if (!m_stdout) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd fd{m_stdout.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(m_stdout.get(), chunk, sizeof(chunk));
      if (got <= 0) {
        m_stdout.reset();
        continue;
      }
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> line_starting_with(
      const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return line_where([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, limit);
  }

  // Reads lines until one contains `needle`; returns it.
  std::optional<std::string> line_containing(
      const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return line_where(
        [&](const std::string& line) { return line.find(needle) != std::string::npos; }, limit);
  }

  // Reads lines until `wanted` holds for one, within `limit`; returns it.
  template <typename Predicate>
  std::optional<std::string> line_where(Predicate wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = next_line(left);
      if (!line) return std::nullopt;
      if (wanted(*line)) return line;
    }
  }

  // Every line read so far.
  const std::vector<std::string>& lines() const { return m_lines; }

  // The exit status (or 128 + signal), or nullopt if it has not ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (m_status) return m_status;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0) {
      int status = 0;
      const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        // A child ended by SIGKILL, signal 9, gives 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
      }
      // The deadline is checked after waitpid, so a limit of 0 still asks once whether the child
      // has ended.
      if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(2000);
    }
    return std::nullopt;
  }

  void signal(int signal_number) {
    if (m_pid > 0 && !m_status) ::kill(m_pid, signal_number);
  }

 private:
  pid_t m_pid = -1;
  FileDescriptor m_stdout;
  std::string m_buffer;
  std::vector<std::string> m_lines;
  std::optional<int> m_status;
};

}  // namespace palomire::testing_support

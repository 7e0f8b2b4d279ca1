// The engine's floor (tools/webkit_floor, a bare web view) started by the benchmarks of the real
// program beside it, on the same page of the e2e test origin.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace palomire::bench {

// Starts the floor on `url` with acceleration off, trusting the test origin's certificate, in a
// process group of its own (its helper processes join it), with `home` as its home and config,
// data and cache folders. `extra` entries NAME=VALUE replace or add to the environment. Returns
// the pid, or -1 when it could not be started.
inline pid_t spawn_floor(const std::string& url, const std::string& home,
                         const std::vector<std::string>& extra = {}) {
  std::map<std::string, std::string> variables;
  const auto put = [&variables](const std::string& entry) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry;
  };
  for (char** e = environ; *e; ++e) put(*e);
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    put(std::string(var) + "=" + home);
  for (const auto& entry : extra) put(entry);
  std::vector<std::string> words = {PALOMIRE_WEBKIT_FLOOR, url, "--accel=never",
                                    "--trust=" + std::string(PALOMIRE_E2E_PKI) + "/server.pem"};
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& [name, entry] : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t floor = -1;
  const int spawned = posix_spawn(&floor, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? floor : -1;
}

}  // namespace palomire::bench

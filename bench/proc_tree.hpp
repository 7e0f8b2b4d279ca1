// What the benchmarks of the real program read of its processes in /proc: a process tree, and
// fields of the files there.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace palomire::bench {

// A file that cannot be opened gives an empty string, so a process that has just ended reads as
// blank.
inline std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Reads "Name:   value kB" fields of a /proc file.
inline long field(const std::string& path, std::string_view name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  // A missing field and an unreadable file both give 0, the same as a real zero.
  return 0;
}

inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list.
  while (const dirent* e = dir ? readdir(dir) : nullptr)
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  if (dir) closedir(dir);
  return out;
}

inline std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const std::string& name : entries("/proc")) {
    const pid_t pid = std::atoi(name.c_str());
    // Names that are not process ids, such as "meminfo", convert to 0.
    if (pid <= 0) continue;
    const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself hold spaces or ')', so the last ')' ends it: "7 (a) b) S 3"
    // gives state S and parent 3.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, pid);
  }
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, level by level from the root, hence an index and not
  // iterators, which push_back could invalidate.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace palomire::bench

// The user-space install's tar.zst extraction beside the system's tar with zstd doing the same
// work on the same package, run after run in turn, for packages of several sizes:
//
//   bench_tar_extract [--sizes-mib=64,256,1024] [--runs=3]
//
// Prints MB/s (unpacked bytes) of both (min / median / max), the ratio ours / tar per run, and
// the peak resident memory of each: ours as the rise of a child process above an idle child of
// the same start (the package is in memory, as the install holds the verified download); tar's
// (with its zstd) as reported by the small process that starts it, whose own size is the floor.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/files.hpp"
#include "services/updater/tar_archive.hpp"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using palomire::testing::TempFolder;
using Clock = std::chrono::steady_clock;

std::string arg_value(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=')
      return std::string(a.substr(name.size() + 1));
  }
  return fallback;
}

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

// `work` in a child process: whether it succeeded, its time and its peak resident size.
template <typename Work>
Run in_child(Work work) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

Run command(const std::vector<std::string>& words, std::string* output = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = said;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(Clock::now() - start).count(), 0};
}

// A shell command run by a small Python process, which reports the peak resident size of what it
// ran (a process started from this one would begin with this one's memory as its peak).
constexpr const char* kMeasured =
    "import resource, subprocess, sys\n"
    "ok = subprocess.run(['sh', '-c'] + sys.argv[1:]).returncode == 0\n"
    "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
    "sys.exit(0 if ok else 1)\n";
Run measured(const std::vector<std::string>& shell) {
  std::vector<std::string> words{"python3", "-c", kMeasured};
  words.insert(words.end(), shell.begin(), shell.end());
  std::string said;
  Run run = command(words, &said);
  run.peak_kib = said.empty() ? 0 : std::stol(said);
  return run;
}

// A program folder of about `mib` MiB: files of 4 MiB, a quarter random bytes and the rest text,
// in a few folders, with a link beside each library as a release has.
std::uint64_t make_tree(const fs::path& top, std::size_t mib) {
  std::mt19937_64 random(42);
  std::uint64_t total = 0;
  fs::create_directories(top / "bin");
  for (std::size_t i = 0; i < (mib + 3) / 4; ++i) {
    const fs::path folder = top / "lib" / ("part" + std::to_string(i % 8));
    fs::create_directories(folder);
    std::string content(1 << 20, '\0');
    for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
      const std::uint64_t r = random();
      std::memcpy(content.data() + k, &r, 8);
    }
    std::ostringstream text;
    for (std::size_t line = 0; text.tellp() < (3 << 20); ++line)
      text << "line " << line << " of library " << i << ": the same words again and again\n";
    content += text.str().substr(0, 3 << 20);
    const std::string name = "libpart" + std::to_string(i) + ".so.1";
    std::ofstream(folder / name, std::ios::binary).write(content.data(), content.size());
    fs::create_symlink(name, folder / ("libpart" + std::to_string(i) + ".so"));
    total += content.size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::stoi(arg_value(argc, argv, "--runs", "3"));
  std::vector<std::size_t> sizes;
  std::stringstream list(arg_value(argc, argv, "--sizes-mib", "64,256,1024"));
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));

  for (const std::size_t mib : sizes) {
    TempFolder tmp;
    const fs::path source = tmp.path() / "source";
    const std::uint64_t bytes = make_tree(source / "palomire-2.14.0", mib);
    const fs::path package = tmp.path() / "package.tar.zst";
    if (!command({"sh", "-c",
                  "tar --format=pax -C \"$0\" -cf - palomire-2.14.0 | zstd -q -3 -o \"$1\"",
                  source.string(), package.string()})
             .ok) {
      std::fprintf(stderr, "could not make the package with tar and zstd\n");
      return 1;
    }
    fs::remove_all(source);
    const std::string text = palomire::testing::read_file(package);
    const std::span<const std::uint8_t> packed(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size());

    // Room for the largest size; the install's own limit is the download limit.
    const palomire::updater::ArchiveLimits limits{.max_total_bytes = std::uint64_t{16} << 30};
    std::vector<double> ours_rate, tar_rate, ratio, ours_peak, tar_peak;
    for (int run = 0; run < runs; ++run) {
      const fs::path out = tmp.path() / "out";
      fs::create_directories(out);
      const Run idle = in_child([] { return true; });
      const Run ours = in_child([&] {
        return bool(palomire::updater::extract_tar_zst(packed, out, "palomire-2.14.0", limits));
      });
      fs::remove_all(out);
      fs::create_directories(out);
      // tar syncs nothing of its own; the same sync as ours makes the two do the same work.
      const Run tar = measured({"tar -I 'zstd -d' -xf \"$0\" -C \"$1\" && sync -f \"$1\"",
                                package.string(), out.string()});
      fs::remove_all(out);
      if (!ours.ok || !tar.ok) {
        std::fprintf(stderr, "an extraction failed (ours %d, tar %d)\n", ours.ok, tar.ok);
        return 1;
      }
      ours_rate.push_back(static_cast<double>(bytes) / 1e6 / ours.seconds);
      tar_rate.push_back(static_cast<double>(bytes) / 1e6 / tar.seconds);
      ratio.push_back(ours_rate.back() / tar_rate.back());
      ours_peak.push_back(static_cast<double>(ours.peak_kib - idle.peak_kib) / 1024);
      tar_peak.push_back(static_cast<double>(tar.peak_kib) / 1024);
    }
    const auto o = stats(ours_rate), t = stats(tar_rate), r = stats(ratio);
    const auto op = stats(ours_peak), tp = stats(tar_peak);
    std::printf(
        "%5zu MiB unpacked (%.1f MiB package), %d runs\n"
        "  ours: %7.1f / %7.1f / %7.1f MB/s   peak above an idle child %6.1f / %6.1f / %6.1f MiB\n"
        "  tar:  %7.1f / %7.1f / %7.1f MB/s   peak, at most            %6.1f / %6.1f / %6.1f MiB\n"
        "  ours / tar: %.2f / %.2f / %.2f\n",
        mib, static_cast<double>(text.size()) / (1 << 20), runs, o.min, o.median, o.max, op.min,
        op.median, op.max, t.min, t.median, t.max, tp.min, tp.median, tp.max, r.min, r.median,
        r.max);
  }
  return 0;
}

// The update download with its signature check, beside the same work done by curl writing the
// file and b2sum reading it back, on one local HTTPS server, run after run in turn:
//
//   bench_update_download [--size-mib=200] [--runs=5]
//
// Prints MB/s of both (min / median / max), the ratio ours / pair per run, and our peak resident
// memory against the package size. The package is signed "ED" (BLAKE2b-512 prehash), as minisign
// signs by default.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/https_server.hpp"
#include "../tests/support/minisign_signer.hpp"
#include "base/minisign.hpp"
#include "services/updater/download.hpp"

namespace {

using palomire::Json;
using palomire::testing::HttpsTestServer;
using palomire::testing::MinisignTestKey;
using palomire::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Only the form name=value matches: the character after the name must be '=', so "--runs=5" gives
// "5" while a bare "--runs" is skipped. The first match wins, and without one the fallback is
// returned.
std::string arg_value(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=')
      return std::string(a.substr(name.size() + 1));
  }
  return fallback;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Stats {
  double min, median, max;
};
// Takes its own copy, so sorting leaves the caller's run order alone. The vector must hold at
// least one value. An even count averages the middle two: {4, 1, 3, 2} gives min 1, median 2.5,
// max 4.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// Looks the program up in PATH and waits for it to end. Returns its exit status, or -1 when it
// could not be started or was ended by a signal, so 0 alone means success.
int run_command(const std::vector<std::string>& args) {
  pid_t pid = 0;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The shift turns MiB into bytes: 200 becomes 209,715,200.
  const std::size_t size = std::stoul(arg_value(argc, argv, "--size-mib", "200")) << 20;
  const int runs = std::stoi(arg_value(argc, argv, "--runs", "5"));
  // Child processes inherit this environment, so clearing the proxies here makes curl connect
  // straight to the local server.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);

  // The package, written in pieces so that this process never holds it outside the downloads.
  TempFolder folder;
  const auto package_path = folder.path() / "package.exe";
  palomire::Blake2b512 hasher;
  {
    std::ofstream out(package_path, std::ios::binary);
    std::vector<std::uint8_t> block(1u << 20);
    // Xorshift state: it must start non-zero, since zero would only ever produce zeros. The fixed
    // start gives the same package bytes in every run of the program.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t written = 0; written < size; written += block.size()) {
      for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
      }
      // Set before the block is hashed and written, so the digest covers these two bytes as well.
      if (written == 0) block[0] = 'M', block[1] = 'Z';
      const std::size_t n = std::min(block.size(), size - written);
      hasher.update(std::span<const std::uint8_t>(block.data(), n));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
  }
  // The stream's scope has closed by now, so the file is fully flushed before the server hands it
  // out.
  const auto digest = hasher.finish();
  MinisignTestKey key;
  const std::string signature = palomire::base64_encode(
      key.prehashed_signature_file(digest, "timestamp:1\tfile:package.exe\tversion:2.14.0"));

  HttpsTestServer server(folder.path());
  palomire::updater::UpdaterSettings settings;
  settings.config.pubkey = key.public_key_base64();
  settings.ca_file = server.ca_file();
  settings.user_agent = "palomire-updater/bench";
  settings.max_download_bytes = std::uint64_t{1} << 31;
  palomire::updater::UpdateRecord record;
  record.version = "2.14.0";
  record.download_url = server.url("/package.exe");
  record.signature = signature;
  const auto copy_path = (folder.path() / "curl-copy.exe").string();

  std::vector<double> ours_mbps, pair_mbps, ratios;
  std::uint64_t events = 0;
  for (int run = 0; run < runs; ++run) {
    // Alternate which side goes first, so that neither always meets a warm or cold cache.
    double ours = 0, pair = 0;
    for (int side = 0; side < 2; ++side) {
      // Run 0 goes ours then pair; run 1 compares with false, so side 0 is the pair and side 1 is
      // ours.
      const bool ours_now = (side == 0) == (run % 2 == 0);
      const auto start = Clock::now();
      if (ours_now) {
        auto bytes = palomire::updater::download_update(settings, record, {}, [&](const Json& e) {
          ++events;
          benchmark::DoNotOptimize(e.size());
        });
        if (!bytes || bytes->size() != size) {
          std::fprintf(stderr, "download failed: %s\n",
                       bytes ? "size" : bytes.error_text().c_str());
          return 1;
        }
        // Decimal megabytes, not MiB: the default package in 0.5 s is about 419.4 MB/s. The clock
        // is read while the downloaded bytes are still held, so freeing them is not timed.
        ours = static_cast<double>(size) / 1e6 / seconds_since(start);
      } else {
        // Both commands run one after the other inside the same timing. The path reaches sh as $0
        // rather than as part of the script, so the shell does not parse it.
        if (run_command({"curl", "-sS", "--cacert", server.ca_file(), "-o", copy_path,
                         record.download_url}) != 0 ||
            run_command({"sh", "-c", "b2sum \"$0\" > /dev/null", copy_path}) != 0) {
          std::fprintf(stderr, "curl + b2sum failed\n");
          return 1;
        }
        pair = static_cast<double>(size) / 1e6 / seconds_since(start);
        // Removed after the figure is taken, so the deletion costs the pair nothing.
        std::filesystem::remove(copy_path);
      }
    }
    ours_mbps.push_back(ours);
    pair_mbps.push_back(pair);
    // Paired within one run, so load that slows both sides largely cancels out; above 1 means ours
    // was faster.
    ratios.push_back(ours / pair);
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is the peak over the whole process life, all runs included,
  // and RUSAGE_SELF leaves out the curl and b2sum children.
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const auto o = stats(ours_mbps), p = stats(pair_mbps), r = stats(ratios);
  std::printf("package: %zu MiB, %d runs, %llu events per download\n", size >> 20, runs,
              static_cast<unsigned long long>(events / static_cast<std::uint64_t>(runs)));
  std::printf("download + verify (ours)  MB/s  min %8.1f  median %8.1f  max %8.1f\n", o.min,
              o.median, o.max);
  std::printf("curl + b2sum (pair)       MB/s  min %8.1f  median %8.1f  max %8.1f\n", p.min,
              p.median, p.max);
  std::printf("ratio ours / pair               min %8.3f  median %8.3f  max %8.3f\n", r.min,
              r.median, r.max);
  std::printf("peak resident memory: %.1f MiB = %.2f x the package\n", peak_mib,
              peak_mib / static_cast<double>(size >> 20));
  return 0;
}

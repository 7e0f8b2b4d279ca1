// The Linux packages: tar.zst extraction with its refusals, the user-space install's version
// folders and launcher link, and the hand-over of a Debian package to a recording pkexec.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "../support/https_server.hpp"
#include "../support/log_capture.hpp"
#include "../support/tar_zst.hpp"
#include "base/file_descriptor_linux.hpp"
#include "services/updater/installer.hpp"
#include "services/updater/package_install.hpp"
#include "services/updater/tar_archive.hpp"

namespace palomire::updater {
namespace {

namespace fs = std::filesystem;
using palomire::testing::make_tar;
using palomire::testing::read_file;
using palomire::testing::TarEntry;
using palomire::testing::TempFolder;
using palomire::testing::write_file;
using palomire::testing::zstd;

// The span points into the caller's string and copies nothing, so the string must live as long as
// the span is read. A temporary, as in `bytes_of(zstd(...))`, lasts until the end of the full
// expression, which covers the call it is passed to.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Polls every 10 ms for up to 500 rounds, so about 5 seconds plus the time `done` itself takes. A
// condition met early returns at once.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so that a condition met during that sleep still counts.
  return done();
}

// Names every file, folder and link below `dir`, relative to it. Links to folders are listed but
// not entered, which is the iterator's default.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  // Directory iteration has no fixed order, so the names are sorted to compare equal with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a link gives its own mode and not that of its target. The mask keeps the
// permission bits and the set-id and sticky bits, so a surviving 04000 would show up in a
// comparison with 0755. A missing path leaves the zeroed struct and gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TarArchive, ExtractsFilesFoldersAndLinksThatStayInside) {
  TempFolder tmp;
  // The last component alone is 124 bytes, more than the 100 of the ustar name field, and
  // splitting the path into prefix and name cannot help. The entry therefore depends on the
  // reader's support for long-name records.
  const std::string long_name = "palomire-2.14.0/share/" + std::string(120, 'n') + ".txt";
  const std::string archive = zstd(make_tar({
      {"palomire-2.14.0/", "", '5'},
      {"palomire-2.14.0/bin/palomire", "#!/bin/sh\n", '0', "", 04755},
      {"./palomire-2.14.0/lib/libx.so.1", "x", '0', "", 0600},
      {"palomire-2.14.0/lib/libx.so", "", '2', "libx.so.1"},
      {"palomire-2.14.0/share/up", "", '2', "../lib/libx.so.1"},
      {long_name, "long", '0'},
  }));
  // The third argument names the one folder that all entries must lie in. It is stripped on the
  // way out, so `palomire-2.14.0/bin/palomire` lands at `bin/palomire` below the temporary folder.
  // The entry with a leading `./` is accepted as the same folder.
  ASSERT_TRUE(extract_tar_zst(bytes_of(archive), tmp.path(), "palomire-2.14.0"));
  EXPECT_EQ(read_file(tmp.path() / "bin/palomire"), "#!/bin/sh\n");
  // Any execute bit gives 0755; set-id bits never survive.
  EXPECT_EQ(mode_of(tmp.path() / "bin/palomire"), 0755u);
  // Packed as 0600 and without an execute bit, so it becomes 0644: the archive's mode decides only
  // between the two results.
  EXPECT_EQ(mode_of(tmp.path() / "lib/libx.so.1"), 0644u);
  // The link text is kept as it was packed, not rewritten to an absolute path.
  EXPECT_EQ(fs::read_symlink(tmp.path() / "lib/libx.so"), "libx.so.1");
  // Read through the link: `share/up` points to `../lib/libx.so.1`, which climbs out of `share`
  // but stays inside the package, so it is allowed.
  EXPECT_EQ(read_file(tmp.path() / "share/up"), "x");
  // Drops the 16 characters of `palomire-2.14.0/` to get the path as extracted.
  EXPECT_EQ(read_file(tmp.path() / long_name.substr(16)), "long");
}

TEST(TarArchive, RefusesTheWholeArchiveForOneBadEntry) {
  const std::string top = "palomire-2.14.0/";
  const std::string file = top + "bin/palomire";
  const struct {
    const char* what;
    std::vector<TarEntry> entries;
    // A part of the expected message. It ties each refusal to its own rule, so that a case cannot
    // pass because some other check happened to fail first.
    const char* error_part;
  } cases[] = {
      {"absolute name", {{"/etc/palomire", "x"}}, "lies outside palomire-2.14.0/"},
      {"dot-dot segment", {{top + "../escape", "x"}}, "lies outside"},
      {"dot-dot after a folder", {{top + "bin/../../escape", "x"}}, "lies outside"},
      {"outside the top folder", {{"palomire-2.13.9/bin/palomire", "x"}}, "lies outside"},
      {"no top folder", {{"bin/palomire", "x"}}, "lies outside"},
      {"absolute link", {{top + "l", "", '2', "/etc/passwd"}}, "leaves the folder"},
      {"link climbing out", {{top + "bin/l", "", '2', "../../x"}}, "leaves the folder"},
      {"link through a link",
       {{top + "a", "", '2', "bin"}, {top + "bin/", "", '5'}, {top + "b", "", '2', "a/../.."}},
       "leaves the folder"},
      {"write through a link", {{top + "a", "", '2', "."}, {top + "a/x", "x"}}, "through a link"},
      {"hard link", {{file, "x"}, {top + "h", "", '1', file}}, "neither a file"},
      {"device", {{top + "dev", "", '3'}}, "neither a file"},
      {"fifo", {{top + "fifo", "", '6'}}, "neither a file"},
      {"same name twice", {{file, "first"}, {file, "second"}}, "twice"},
      {"link then file of its name", {{top + "l", "", '2', "x"}, {top + "l", "x"}}, "twice"},
  };
  // Every archive gets a fresh folder, so what one refused archive leaves behind cannot make the
  // next one fail as a duplicate.
  for (const auto& c : cases) {
    TempFolder tmp;
    auto r = extract_tar_zst(bytes_of(zstd(make_tar(c.entries))), tmp.path(), "palomire-2.14.0");
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error_text().find(c.error_part), std::string::npos)
        << c.what << ": " << r.error_text();
    // With the top folder stripped, `palomire-2.14.0/../escape` would resolve to one level above
    // the extraction folder, so that is where a leaked file is looked for.
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escape")) << c.what;
  }
}

TEST(TarArchive, RefusesDamagedAndOversizedArchives) {
  // One 512-byte header, then 3000 bytes of content padded to 3072. The cases below cut, damage or
  // limit this one archive, so each differs from a good one in a single respect.
  const std::string good = make_tar({{"palomire-2.14.0/bin/palomire", std::string(3000, 'p')}});
  std::string bad_sum = good;
  // Changes the first byte of the name without computing the header checksum again, so the stored
  // sum no longer matches.
  bad_sum[0] = 'q';
  const std::string compressed = zstd(good);
  ArchiveLimits small;
  // Less than the 3000 bytes of the single file, so the limit is passed inside an entry and not
  // between two.
  small.max_total_bytes = 2048;
  ArchiveLimits few;
  // The first entry is still within the limit; the second one in the case below is refused.
  few.max_entries = 1;
  const struct {
    const char* what;
    // The bytes as handed to the extractor. The archive cut at 1024 bytes is compressed after the
    // cut: its zstd stream is whole, and the failure has to come from the tar reader, which finds
    // 512 of 3000 content bytes.
    std::string bytes;
    ArchiveLimits limits;
    const char* error_part;
  } cases[] = {
      {"damaged header", zstd(bad_sum), {}, "damaged header"},
      {"cut compressed stream", compressed.substr(0, compressed.size() / 2), {}, "unpack"},
      {"not zstd", good, {}, "unpack"},
      {"archive ends inside an entry", zstd(good.substr(0, 1024)), {}, "ends in the middle"},
      {"past the size limit", compressed, small, "unpacks to more than 2048 bytes"},
      {"past the entry limit",
       zstd(make_tar({{"palomire-2.14.0/a", "a"}, {"palomire-2.14.0/b", "b"}})), few,
       "more than 1 entries"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    // The cases with `{}` run under the default limits, so their failure comes from the damage and
    // not from a limit.
    auto r = extract_tar_zst(bytes_of(c.bytes), tmp.path(), "palomire-2.14.0", c.limits);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error_text().find(c.error_part), std::string::npos)
        << c.what << ": " << r.error_text();
  }
}

// An extraction run in a child process, with how far the child's peak resident size rose
// above that of a child that extracted nothing (both start as copies of this process).
struct ChildExtraction {
  std::optional<std::string> error;  // nullopt: it succeeded
  // The difference of two measured peaks, in KiB. It is an approximation and can come out slightly
  // negative when the extraction needed almost nothing.
  long peak_rise_kib = 0;
};

// Runs `work` in a child process: what it returned, and its peak resident size.
struct ChildRun {
  // Everything the child wrote to the pipe, up to its end; empty when `work` returned an empty
  // string.
  std::string said;
  // In KiB, the unit Linux uses for `ru_maxrss`.
  long peak_kib = 0;
};
// Forks, lets the child send the result of `work` through a pipe, and collects it with the child's
// resource usage. Changes that `work` makes to memory, namespaces or test state stay in the child;
// only the returned string and files on disk reach the caller. Throws when the pipe cannot be made
// or the child is ended by a signal.
ChildRun run_in_child(const std::function<std::string()>& work) {
  Pipe said = open_pipe(0);
  if (!said.read_end) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    said.read_end.reset();
    (void)write_all(said.write_end.get(), work());
    ::_exit(0);
  }
  // The parent must give up its own write end before reading. While any copy is open, the read
  // below never reports the end of the data and would wait forever.
  said.write_end.reset();
  ChildRun run;
  char buffer[4096];
  // Reads to the end before waiting for the child. The other order could block both sides: a child
  // with more to say than the pipe holds would wait for a reader, and the parent for the child.
  for (ssize_t n; (n = ::read(said.read_end.get(), buffer, sizeof buffer)) > 0;)
    run.said.append(buffer, static_cast<std::size_t>(n));
  said.read_end.reset();
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this child, while `getrusage(RUSAGE_CHILDREN)` would give the
  // largest peak of all children waited for so far, and an earlier big one would hide later
  // results.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
    throw std::runtime_error("the child did not end normally");
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// Measures an extraction against an idle child. A forked child already counts pages shared with
// this process, so its absolute peak says little; subtracting the peak of a child that only
// returns "-" leaves what the extraction added.
ChildExtraction extract_in_child(const std::string& archive, const fs::path& dir,
                                 const ArchiveLimits& limits) {
  const long baseline = run_in_child([] { return std::string("-"); }).peak_kib;
  const ChildRun run = run_in_child([&] {
    auto r = extract_tar_zst(bytes_of(archive), dir, "palomire-2.14.0", limits);
    // The first character carries the outcome, "+" for success and "-" before an error text, so
    // that an error with an empty text is still told apart from success.
    return r ? std::string("+") : "-" + r.error_text();
  });
  ChildExtraction out;
  // Drops the leading "-". The `min` keeps `substr` in range for an empty answer, which then
  // counts as a failure with an empty text.
  if (run.said != "+") out.error = run.said.substr(std::min<std::size_t>(1, run.said.size()));
  out.peak_rise_kib = run.peak_kib - baseline;
  return out;
}

// Hostile archives, each unpacked into a folder three levels below the test's folder, beside a
// folder of the user's ("victim") that the archive tries to reach. Whatever the order of the
// entries, nothing lands outside the extraction folder, and memory does not follow the size of
// the decompressed stream.
TEST(TarArchive, HostileArchivesReachNothingOutsideAndStayWithinMemory) {
  using palomire::testing::tar_header;
  using palomire::testing::zstd_stream;
  const std::string top = "palomire-2.14.0/";
  // With `b` a real folder this path goes three down and three up and ends at `victim` inside the
  // package. Once `b` is a link to ".", `b/b/b` stays at the top, and the three ".." climb from
  // `x1/x2/x3` to the test's folder, where the real `victim` lies. The link can therefore only be
  // judged with the later entries known.
  const std::string out = "b/b/b/../../../victim";  // outside once b is "."
  // One record of 768 MiB is below the limit of 1024 MiB and only the sum of 1536 MiB passes it.
  // The limit must therefore count the whole stream, including records that never become files.
  constexpr std::uint64_t kGlobal = 768ULL << 20;   // two of them pass the 1 GiB limit
  const struct {
    const char* what;
    std::string archive;
    const char* error_part;
    // Only the last case sets it; the others run with the defaults. There the first file of 48 MiB
    // fits into 64 MiB and is written, and the second would bring the total to 96 MiB.
    ArchiveLimits limits;
  } cases[] = {
      {"a later link turns an earlier one outward",
       zstd(make_tar({{top + "a", "", '2', out}, {top + "b", "", '2', "."}})), "leaves the folder"},
      {"the same, with a file through the first link",
       zstd(
           make_tar({{top + "a", "", '2', out}, {top + "b", "", '2', "."}, {top + "a/evil", "x"}})),
       "through a link"},
      {"a NUL byte in a pax name hides the link from the check",
       zstd(make_tar({{top + "a", "", '2', out, 0644, top + std::string("a\0x", 3)},
                      {top + "b", "", '2', "."},
                      {top + "a/evil", "x"}})),
       "with a NUL byte"},
      {"a NUL byte in a pax link target",
       zstd(make_tar(
           {{top + "l", "", '2', std::string(120, 'l') + std::string("\0/../../..", 10)}})),
       "link target with a NUL byte"},
      {"a NUL byte inside a GNU long name",
       zstd(tar_header("././@LongLink", 24, 'L', "", 0644) +
            palomire::testing::padded(top + std::string("x\0/../../victim/evil", 8)) +
            make_tar({{top + "placeholder", "x"}})),
       "name with a NUL byte"},
      {"a link outside judged at the end, a file through it at once",
       zstd(make_tar({{top + "o", "", '2', "../../../victim"}, {top + "o/evil", "x"}})),
       "through a link"},
      {"a folder first, then a link of its name",
       zstd(make_tar({{top + "c/evil", "x"}, {top + "c", "", '2', "../../../victim"}})), "twice"},
      {"a bomb: 1.5 GiB of pax records in a package of kilobytes",
       zstd_stream({{tar_header("pax_global_header", kGlobal, 'g', "", 0644)},
                    {"", kGlobal},
                    {tar_header("pax_global_header", kGlobal, 'g', "", 0644)},
                    {"", kGlobal},
                    {std::string(1024, '\0')}}),
       "unpacks to more than 1073741824 bytes"},
      {"a bomb of files: 48 MiB written of a 64 MiB limit, then more",
       zstd_stream({{tar_header(top + "one", 48 << 20, '0', "", 0644)},
                    {"", 48 << 20},
                    {tar_header(top + "two", 48 << 20, '0', "", 0644)},
                    {"", 48 << 20},
                    {std::string(1024, '\0')}}),
       "unpacks to more than 67108864 bytes", ArchiveLimits{.max_total_bytes = 64 << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const fs::path victim = tmp.path() / "victim";
    // Three levels deep to match the three ".." in the links, which makes `../../../victim` hit
    // the folder created here exactly.
    const fs::path dir = tmp.path() / "x1" / "x2" / "x3";
    fs::create_directories(victim);
    fs::create_directories(dir);
    // Extracted in a child so that each case has a memory peak of its own, untouched by the cases
    // before it.
    const auto result = extract_in_child(c.archive, dir, c.limits);
    // A success is turned into a text that contains none of the expected parts, so an archive that
    // was accepted fails here with a readable message.
    EXPECT_NE(result.error.value_or("(it succeeded)").find(c.error_part), std::string::npos)
        << result.error.value_or("(it succeeded)");
    EXPECT_TRUE(fs::is_empty(victim));
    std::vector<std::string> outside;
    // Walks by hand because the extraction folder must be skipped: a refused archive may leave
    // entries in it, and those are not at issue here.
    for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::end(it); ++it) {
      if (it->path() == dir) {
        // Keeps the iterator from entering the extraction folder. The folder itself is not
        // recorded either, which is why `x1/x2/x3` is missing from the expected list.
        it.disable_recursion_pending();
      } else {
        outside.push_back(it->path().lexically_relative(tmp.path()).string());
      }
    }
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"victim", "x1", "x1/x2"}));
    std::printf("[ peak     ] %s (%zu bytes of package): %ld KiB above an idle child\n", c.what,
                c.archive.size(), result.peak_rise_kib);
    // 32 MiB is less than one 48 MiB file or one 768 MiB record from the cases above, so holding a
    // single entry of those in memory would already fail.
    EXPECT_LT(result.peak_rise_kib, 32 * 1024);
  }
}

// A large archive that is sound goes to disk as it is read.
TEST(TarArchive, ALargeFileStreamsToDisk) {
  TempFolder tmp;
  // Below the default limit of 1 GiB, so the archive is accepted, and eight times the 32 MiB of
  // memory allowed below.
  constexpr std::uint64_t kSize = 256ULL << 20;
  const std::string archive = palomire::testing::zstd_stream(
      {{palomire::testing::tar_header("palomire-2.14.0/share/big", kSize, '0', "", 0644)},
       {"", kSize},
       {std::string(1024, '\0')}});
  const auto result = extract_in_child(archive, tmp.path(), {});
  EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
  // The file was written by the child, but to the shared file system, so its full size can be
  // checked from here.
  EXPECT_EQ(fs::file_size(tmp.path() / "share/big"), kSize);
  std::printf("[ peak     ] %llu MiB file: %ld KiB above an idle child\n",
              static_cast<unsigned long long>(kSize >> 20), result.peak_rise_kib);
  EXPECT_LT(result.peak_rise_kib, 32 * 1024);
}

// The test creates none of these paths. A "tar" answer goes with the
// `io.lumrok.palomire/versions/<version>/bin/palomire` layout, in the home or elsewhere: another
// application folder, an `.incoming-` folder in place of a version, or a program called
// `palomire-e2e` each give "unknown".
TEST(BundleType, FollowsTheInstallationThatHoldsTheProgram) {
  const struct {
    const char* executable;
    const char* kind;
  } cases[] = {
      {"/home/u/.local/share/io.lumrok.palomire/versions/2.13.1/bin/palomire", "tar"},
      {"/d/io.lumrok.palomire/versions/2.13.1/bin/palomire", "tar"},
      {"/d/io.lumrok.palomire/versions/.incoming-1/bin/palomire", "unknown"},
      {"/d/other/versions/2.13.1/bin/palomire", "unknown"},
      {"/d/io.lumrok.palomire/versions/2.13.1/bin/palomire-e2e", "unknown"},
      {"/work/build/palomire", "unknown"},
      // Below /usr but not in the package database (this machine has no palomire package).
      {"/usr/local/bin/palomire", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_bundle_type(c.executable, "/home/u"), c.kind) << c.executable;
}

// The lines at WARN or ERROR, with their level.
std::vector<std::string> raised_lines(const palomire::testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    // Lower levels are dropped, so a test can demand the exact list of raised lines without
    // depending on informational ones.
    if (line.level == LogLevel::Error || line.level == LogLevel::Warn)
      out.push_back((line.level == LogLevel::Error ? "ERROR " : "WARN ") + line.message);
  }
  return out;
}

// Gives this process (a child of the test) a mount namespace of its own, with a small file system
// at `at`, as a full disk; false when the system allows no such namespace.
bool small_disk_at(const fs::path& at, std::string_view size) {
  // Both ids are read before `unshare`. Inside a new user namespace that has no mapping yet, the
  // calls would return the overflow id and the maps below would be wrong.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    // A user namespace gives the right to mount; this user stays itself inside it.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Must come before `gid_map`: the kernel lets an unprivileged process write its group map only
    // after setgroups has been denied.
    write_file("/proc/self/setgroups", "deny");
    // The format is first id inside, first id outside, and count. For user 1000 the line is `1000
    // 1000 1`, so files keep their owner as seen from within.
    write_file("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid));
    write_file("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid));
  }
  // Makes all mounts private first. A new mount namespace inherits shared propagation, and the
  // tmpfs mounted next could otherwise appear in the parent namespace as well.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The new file system covers whatever `at` held before, but only for this process; the caller
  // has to create again what it needs there.
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, fmt::format("size={},mode=0755", size).c_str()) ==
         0;
}

// A user-space install of 2.13.1 in a temporary home, and packages of 2.14.0 whose program is a
// script: "--version" answers as the real program does, anything else records the arguments.
class UserInstallTest : public ::testing::Test {
 protected:
  // Starts from an older version, the current one, a leftover incoming folder, and a launcher link
  // to the current one. The neighbour file `someone-else` shows whether an install touches things
  // in the launcher's folder that are not its own.
  void SetUp() override {
    versions = home.path() / "data/io.lumrok.palomire/versions";
    launcher = home.path() / ".local/bin/palomire";
    fs::create_directories(launcher.parent_path());
    for (const char* v : {"2.12.0", "2.13.1"}) {
      fs::create_directories(versions / v / "bin");
      write_program(versions / v / "bin/palomire", program_script(v));
    }
    fs::create_directories(versions / ".incoming-left-by-a-crash");
    fs::create_symlink(versions / "2.13.1/bin/palomire", launcher);
    write_file(launcher.parent_path() / "someone-else", "kept");
  }

  static void write_program(const fs::path& path, const std::string& script) {
    write_file(path, script);
    chmod(path.c_str(), 0755);
  }

  // `answer` is the version the script claims, which may differ from the folder it is packed in.
  // Only a start without `--version` writes the `started` file, so the installer's own check of
  // the program leaves no such trace.
  std::string program_script(const std::string& answer) const {
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"palomire " + answer +
           "\"; exit 0; fi\necho \"$@\" > \"" + (home.path() / "started").string() + "\"\n";
  }

  // The folder name follows `version` and the program's answer follows `script`. Keeping them
  // apart lets a test build a package whose name and program disagree.
  std::string package(const std::string& script, const std::string& version = "2.14.0") const {
    const std::string top = "palomire-" + version + "/";
    return zstd(make_tar({{top + "bin/palomire", script, '0', "", 0755},
                          {top + "share/doc/palomire/LICENSE", "Apache-2.0"}}));
  }

  LinuxInstallInputs inputs(bool relaunch = true) const {
    LinuxInstallInputs i;
    i.bundle_type = "tar";
    i.version = "2.14.0";
    i.relaunch = relaunch;
    i.program_arguments = {"palomire://open?id=7"};
    // The running program is the one in the 2.13.1 folder, the same one the launcher link points
    // to.
    i.executable = versions / "2.13.1/bin/palomire";
    i.home = home.path();
    i.start_check_seconds = 5;
    return i;
  }

  TempFolder home;
  fs::path versions;
  fs::path launcher;
};

TEST_F(UserInstallTest, SwitchesTheLinkKeepsOneRollbackAndStartsTheNewVersionAfterTheEnd) {
  auto started = install_linux_package(bytes_of(package(program_script("2.14.0"))), inputs());
  ASSERT_TRUE(started) << started.error_text();
  EXPECT_EQ(fs::read_symlink(launcher), versions / "2.14.0/bin/palomire");
  // Exactly two versions remain: the new one and 2.13.1 as the rollback. Both 2.12.0 and the
  // incoming folder left by a crash are gone.
  EXPECT_EQ(listing(versions),
            (std::vector<std::string>{"2.13.1", "2.13.1/bin", "2.13.1/bin/palomire", "2.14.0",
                                      "2.14.0/bin", "2.14.0/bin/palomire", "2.14.0/share",
                                      "2.14.0/share/doc", "2.14.0/share/doc/palomire",
                                      "2.14.0/share/doc/palomire/LICENSE"}));
  // No temporary link remains from the switch, and the unrelated file is still there.
  EXPECT_EQ(listing(launcher.parent_path()),
            (std::vector<std::string>{"palomire", "someone-else"}));
  // The new version waits until this process has gone (here: until the start is let go).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(home.path() / "started"));
  ASSERT_TRUE(*started);
  // The value inside the result holds the start back; releasing it here stands in for the end of
  // the updating process.
  started->reset();
  ASSERT_TRUE(wait_for([&] { return fs::exists(home.path() / "started"); }));
  // Waits a second time for the content, because the shell creates the file for the redirection
  // before `echo` writes to it.
  EXPECT_TRUE(
      wait_for([&] { return read_file(home.path() / "started") == "palomire://open?id=7\n"; }));
}

TEST_F(UserInstallTest, WithoutRelaunchNothingStarts) {
  auto started = install_linux_package(bytes_of(package(program_script("2.14.0"))), inputs(false));
  ASSERT_TRUE(started) << started.error_text();
  // The result is a success but carries nothing to release, since no start is pending.
  EXPECT_FALSE(*started);
  EXPECT_EQ(fs::read_symlink(launcher), versions / "2.14.0/bin/palomire");
}

TEST_F(UserInstallTest, AFailedInstallChangesNothing) {
  const std::string good = program_script("2.14.0");
  const struct {
    const char* what;
    std::string package;
    const char* error_part;
  } cases[] = {
      {"a ../ entry",
       zstd(make_tar({{"palomire-2.14.0/bin/palomire", good, '0', "", 0755},
                      {"palomire-2.14.0/../../../.local/bin/evil", "x"}})),
       "lies outside"},
      {"a program that does not start", package("#!/bin/sh\nexit 3\n"),
       "could not be started: it ended with status 3"},
      {"a program that is not one", package("not a program"), "could not be started"},
      {"a program of another version", package(program_script("2.13.9")),
       "could not be started: it answered \"palomire 2.13.9\""},
      {"no program", zstd(make_tar({{"palomire-2.14.0/README", "x"}})), "holds no program"},
      {"a package for another version", package(good, "2.15.0"), "lies outside palomire-2.14.0/"},
  };
  // Taken with 2.12.0 and the leftover incoming folder still present, so the comparison below also
  // shows that a failed install cleans up neither of them.
  const auto before = listing(versions);
  for (const auto& c : cases) {
    palomire::testing::LogCapture log;
    auto started = install_linux_package(bytes_of(c.package), inputs());
    ASSERT_FALSE(started) << c.what;
    EXPECT_NE(started.error_text().find(c.error_part), std::string::npos)
        << c.what << ": " << started.error_text();
    // A version that was switched to and did not start is rolled back, and says so.
    if (started.error_text().find("could not be started") != std::string::npos) {
      // Only these cases got as far as switching the link. The others are refused earlier and have
      // nothing to roll back, so their messages carry no such ending.
      EXPECT_TRUE(started.error_text().ends_with("; rolled back to 2.13.1")) << c.what;
    }
    // Exactly one raised line is expected, with the same text the caller receives, so a failure is
    // neither logged twice nor worded in two ways.
    EXPECT_EQ(raised_lines(log),
              std::vector<std::string>{"ERROR the update to version 2.14.0 was not installed: " +
                                       started.error_text()})
        << c.what;
    EXPECT_EQ(fs::read_symlink(launcher), versions / "2.13.1/bin/palomire") << c.what;
    EXPECT_EQ(listing(versions), before) << c.what;
    EXPECT_EQ(listing(launcher.parent_path()),
              (std::vector<std::string>{"palomire", "someone-else"}))
        << c.what;
  }
  // Holds across all cases: even the packages with a runnable program were only asked for their
  // version and never launched.
  EXPECT_FALSE(fs::exists(home.path() / "started"));
}

// The versions folder on a file system of 256 KiB, and a package of 1 MiB: the install stops
// with the system's reason, in its answer and in one line of the log, and the launcher is kept.
TEST_F(UserInstallTest, AFullDiskFailsTheInstallWithItsReason) {
  const std::string top = "palomire-2.14.0/";
  // The megabyte of equal bytes compresses to very little, so the package itself is small and
  // space runs out only while unpacking onto the 256 KiB disk.
  const std::string big =
      zstd(make_tar({{top + "bin/palomire", program_script("2.14.0"), '0', "", 0755},
                     {top + "lib/large.so", std::string(1 << 20, 'x')}}));
  const ChildRun run = run_in_child([&]() -> std::string {
    if (!small_disk_at(versions, "256k")) return "skip";
    // The fresh tmpfs hides the versions made in SetUp. The current one is built again so that the
    // launcher link has a target and the install begins from a valid state.
    fs::create_directories(versions / "2.13.1/bin");
    write_program(versions / "2.13.1/bin/palomire", program_script("2.13.1"));
    // Created in the child, because the log lines arise in the child's memory and the parent would
    // not see them.
    palomire::testing::LogCapture log;
    auto started = install_linux_package(bytes_of(big), inputs());
    // A failed expectation in the child would not reach the parent's test result, so the child
    // only gathers facts and the parent judges them. The folder listing has to be taken here, as
    // the tmpfs is visible in the child's namespace alone.
    Json said = {{"error", started ? "" : started.error_text()},
                 {"lines", raised_lines(log)},
                 {"launcher", fs::read_symlink(launcher).string()},
                 {"versions", listing(versions)}};
    return said.dump();
  });
  // The skip is declared in the parent for the same reason; the child can only report it as a
  // word.
  if (run.said == "skip") GTEST_SKIP() << "this system gives a test no mount namespace";
  const auto said = parse_json(run.said);
  ASSERT_TRUE(said) << run.said;
  const std::string error = (*said)["error"].get<std::string>();
  // The system's own text for ENOSPC must come through in the message.
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_EQ((*said)["lines"],
            Json::array({"ERROR the update to version 2.14.0 was not installed: " + error}));
  EXPECT_EQ((*said)["launcher"], (versions / "2.13.1/bin/palomire").string());
  // Nothing of the half-unpacked 2.14.0 remains, not even an incoming folder. 2.12.0 is missing
  // only because the tmpfs was never given one.
  EXPECT_EQ((*said)["versions"], Json::array({"2.13.1", "2.13.1/bin", "2.13.1/bin/palomire"}));
}

TEST_F(UserInstallTest, RefusesWhatIsNotItsInstallOrItsKind) {
  const std::string good = package(program_script("2.14.0"));
  auto other_kind = inputs();
  other_kind.bundle_type = "deb";
  auto no_install = inputs();
  no_install.bundle_type = "unknown";
  auto not_in_versions = inputs();
  // The kind is still "tar" here, so this input passes the check of the kind and fails on where
  // the program lies.
  not_in_versions.executable = home.path() / "build/palomire";
  const struct {
    const char* what;
    LinuxInstallInputs inputs;
    std::string package;
    const char* error;
  } cases[] = {
      {"a deb installation", other_kind, good,
       "cannot install the update: it is a \"tar\" package, but this installation is \"deb\""},
      {"a build folder", no_install, good,
       "cannot install the update: it is a \"tar\" package, but this installation is \"unknown\" "
       "(it was not installed from a package)"},
      {"a program outside the versions", not_in_versions, good, "is not in a user-space install"},
      {"a Windows package", inputs(), "MZ setup", "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    auto started = install_linux_package(bytes_of(c.package), c.inputs);
    ASSERT_FALSE(started) << c.what;
    EXPECT_NE(started.error_text().find(c.error), std::string::npos)
        << c.what << ": " << started.error_text();
  }
  // A launcher the user replaced is left alone.
  fs::remove(launcher);
  // Written only after the link has been removed, since an ordinary write would follow the link
  // and overwrite the program of 2.13.1.
  write_file(launcher, "#!/bin/sh\n");
  auto started = install_linux_package(bytes_of(good), inputs());
  ASSERT_FALSE(started);
  EXPECT_NE(started.error_text().find("is not the link"), std::string::npos);
  EXPECT_EQ(read_file(launcher), "#!/bin/sh\n");
  // The refusal leaves no new version folder behind, although the package itself was good.
  EXPECT_FALSE(fs::exists(versions / "2.14.0"));
}

// The system-wide package: pkexec and apt-get are recording stand-ins on PATH.
class DebianInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = folder.path() / "bin";
    fs::create_directories(bin);
    package = "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n";
  }
  // The script writes its arguments one per line to `<name>.log`, then copies its last argument to
  // `<name>.log.file`. With four arguments, `$#` is 4 and the eval runs `last=${4}`. The copy
  // comes second, so once it exists the argument list is complete. It also keeps the package's
  // content after the original is deleted.
  void add_tool(const std::string& name) {
    const fs::path record = folder.path() / (name + ".log");
    // Records its arguments and a copy of the file it was given (the last argument).
    write_file(bin / name, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                               record.string() + "\"\neval last=\\${$#}\ncp \"$last\" \"" +
                               record.string() + ".file\"\n");
    chmod((bin / name).c_str(), 0755);
  }
  LinuxInstallInputs inputs(bool relaunch) {
    LinuxInstallInputs i;
    i.bundle_type = "deb";
    i.version = "2.14.0";
    i.relaunch = relaunch;
    i.program_arguments = {"palomire://x"};
    i.executable = folder.path() / "installed-palomire";
    write_file(i.executable,
               "#!/bin/sh\necho \"$@\" > \"" + (folder.path() / "started").string() + "\"\n");
    chmod(i.executable.c_str(), 0755);
    // Replaces the search path for the tools: only `bin` holds any, so those of the machine
    // running the test are not found through it. The first entry is a relative one, and the tools
    // must be found past it.
    i.path_variable = "relative:" + bin.string();
    return i;
  }
  TempFolder folder;
  fs::path bin;
  std::string package;
};

TEST_F(DebianInstallTest, HandsTheVerifiedFileToPkexecAptGetThenStartsTheInstalledProgram) {
  add_tool("pkexec");
  add_tool("apt-get");
  // Present although it should not be used: with all three tools available, pkexec must win, which
  // the missing `xdg-open.log` confirms below.
  add_tool("xdg-open");
  auto started = install_linux_package(bytes_of(package), inputs(true));
  ASSERT_TRUE(started) << started.error_text();
  const fs::path record = folder.path() / "pkexec.log";
  ASSERT_TRUE(wait_for([&] { return fs::exists(record.string() + ".file"); }));
  const std::string args = read_file(record);
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(args);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  // Exactly four arguments: the program for pkexec to run, the two words for apt-get, and the
  // package file. An extra option would fail here.
  ASSERT_EQ(lines.size(), 4u) << args;
  // apt-get is passed by its full path as found in the search path, not by its bare name.
  EXPECT_EQ(lines[0], (bin / "apt-get").string());
  EXPECT_EQ(lines[1], "install");
  EXPECT_EQ(lines[2], "-y");
  EXPECT_EQ(fs::path(lines[3]).filename(), "palomire_2.14.0.deb");
  EXPECT_EQ(read_file(record.string() + ".file"), package);
  EXPECT_FALSE(fs::exists(folder.path() / "xdg-open.log"));
  // Once the installer is done and this process has ended, the installed program starts; the
  // package file and its folder are gone.
  started->reset();
  ASSERT_TRUE(wait_for([&] { return fs::exists(folder.path() / "started"); }));
  EXPECT_TRUE(wait_for([&] { return read_file(folder.path() / "started") == "palomire://x\n"; }));
  // The package lay in a folder of its own, so the parent folder of the path given to apt-get has
  // to vanish too, not just the file.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(fs::path(lines[3]).parent_path()); }));
}

TEST_F(DebianInstallTest, FallsBackToTheDesktopHandlerAndOtherwiseSaysHowToUpdate) {
  add_tool("apt-get");  // without pkexec, apt-get alone cannot install
  auto none = install_linux_package(bytes_of(package), inputs(true));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error_text(),
            "cannot install the update: neither pkexec with apt-get nor a desktop handler for "
            "Debian packages (xdg-open) was found; update Palomire with the system's package "
            "manager");
  // The same fixture goes on with one more tool. pkexec is still missing, so the desktop handler
  // is the only way left.
  add_tool("xdg-open");
  auto started = install_linux_package(bytes_of(package), inputs(true));
  ASSERT_TRUE(started) << started.error_text();
  // The handler gets the file once this process has ended.
  started->reset();
  const fs::path record = folder.path() / "xdg-open.log";
  ASSERT_TRUE(wait_for([&] { return fs::exists(record.string() + ".file"); }));
  EXPECT_EQ(read_file(record.string() + ".file"), package);
  // Although a relaunch was asked for, the installed program is not seen started on this path,
  // unlike after the pkexec install.
  EXPECT_FALSE(fs::exists(folder.path() / "started"));
}

}  // namespace
}  // namespace palomire::updater

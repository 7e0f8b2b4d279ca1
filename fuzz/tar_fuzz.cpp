// libFuzzer target for the user-space install's tar.zst reader: the input is a tar stream, packed
// with zstd here and unpacked into a fresh folder on disk. Whatever the archive holds, nothing may
// appear beside that folder, and when it is accepted no link in it may lead outside it.
#include <stdlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/updater/tar_archive.hpp"

namespace {

namespace fs = std::filesystem;

// A private folder for this process: "in" is unpacked into, nothing else may ever be there. In
// memory where the system has such a folder: the reader syncs its file system after each archive,
// which on a disk would flush everyone's writes thousands of times a second.
const fs::path& sandbox() {
  static const fs::path path = [] {
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "palomire-tar-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  static const bool removed_at_exit = [] {
    return std::atexit([] {
             std::error_code ec;
             fs::remove_all(sandbox(), ec);
           }) == 0;
  }();
  (void)removed_at_exit;
  return path;
}

[[noreturn]] void fault(const char* what, const fs::path& path) {
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> packed(ZSTD_compressBound(size));
  const std::size_t n = ZSTD_compress(packed.data(), packed.size(), data, size, 1);
  if (ZSTD_isError(n)) return 0;
  packed.resize(n);

  const fs::path dir = sandbox() / "in";
  fs::create_directory(dir);
  palomire::updater::ArchiveLimits limits;
  limits.max_total_bytes = 4u << 20;
  limits.max_entries = 256;
  const bool accepted = bool(palomire::updater::extract_tar_zst(packed, dir, "p", limits));

  for (const auto& entry : fs::directory_iterator(sandbox())) {
    if (entry.path() != dir) fault("an entry was written outside the folder", entry.path());
  }
  if (accepted) {
    const std::string inside = fs::canonical(dir).string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_symlink()) continue;
      // Its target, followed as far as it exists and the rest of the way taken as written (a
      // link it ends on is judged in its turn); one that goes round in a circle reaches nothing.
      std::error_code ec;
      const fs::path target = fs::read_symlink(entry.path(), ec);
      if (ec) continue;
      const fs::path resolved = fs::weakly_canonical(entry.path().parent_path() / target, ec);
      if (ec) continue;
      if (!(resolved.string() + "/").starts_with(inside))
        fault("an accepted link leads outside the folder", entry.path());
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

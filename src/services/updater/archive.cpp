// ZIP extraction over libzip, entry by entry, with the names checked before anything is written.
#include "services/updater/archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <memory>
#include <vector>

#include "base/log.hpp"
#include "services/updater/check.hpp"
#include "services/updater/temp_files.hpp"

namespace palomire::updater {
namespace {

// zip_discard rather than zip_close, as the archive is only read: it drops the handle without
// trying to write anything back.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Unix file-type bits as archivers store them in the upper half of the external attributes,
// whatever the system that reads the archive.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

// The upper 16 bits hold the Unix mode: 0120777 masked with 0170000 gives 0120000, a link, while
// 0100644 gives 0100000, a plain file. When the attributes can't be read, or name another system,
// the entry counts as no link.
bool is_link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

}  // namespace

// Rebuilds the path segment by segment, splitting at both kinds of slash on every system. Under
// "/tmp/u", "lib//./x.dll" becomes "/tmp/u/lib/x.dll", and "a/../b" is refused although it would
// stay inside. Works on the text alone, without looking at the disk. `dir` must not end in a
// separator, or the prefix check below refuses every name.
std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path& dir,
                                                     std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  // "C:..." is absolute or drive-relative on Windows; any ":" could also name an NTFS stream.
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  std::filesystem::path out = dir;
  bool any = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      out /= std::string(segment);
      any = true;
    }
    start = end + 1;
  }
  // Names such as "." or "./" leave no segment and would stand for `dir` itself.
  if (!any) return std::nullopt;
  // Defence in depth: the joined path must still lie below `dir`.
  auto normal = out.lexically_normal();
  const auto base = dir.lexically_normal();
  // Compares whole path components, so "/tmp/u2/x" does not pass as lying below "/tmp/u".
  auto [base_end, normal_it] =
      std::mismatch(base.begin(), base.end(), normal.begin(), normal.end());
  if (base_end != base.end() || normal == base) return std::nullopt;
  return normal;
}

// Returns the digest of each file written, keyed by its normalized path; folders and skipped
// entries are not in it. A refused entry is logged and passed over, while a failure or an exceeded
// limit ends the extraction and leaves on disk what was already written.
Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip_with_libzip(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
    const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 keeps ownership of `bytes` with the caller: libzip reads from them in place, so they
  // must outlive `archive`.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    // Copied first, because the message belongs to `error` and goes with zip_error_fini.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("failed to open the update archive: {}", text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    zip_source_free(source);
    zip_error_fini(&error);
    return fail(fmt::format("failed to open the update archive: {}", text));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
    return fail(fmt::format("the update archive holds more than {} entries", limits.max_entries));

  std::map<std::filesystem::path, Blake2b512Digest> written;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(1u << 20);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    const std::string name = raw_name ? raw_name : "";
    auto target = safe_entry_path(dir, name);
    if (!target) {
      log_warn(kLogTarget,
               "refused the archive entry \"{}\": it would be written outside the "
               "extraction folder",
               name);
      continue;
    }
    if (is_link_entry(archive.get(), i)) {
      log_warn(kLogTarget, "refused the archive entry \"{}\": links are not extracted", name);
      continue;
    }
    std::error_code ec;
    // An existing folder passes, so an entry "a/" may follow "a/b.txt".
    if (std::filesystem::exists(*target, ec) && !std::filesystem::is_directory(*target, ec)) {
      // A second entry of the same name does not replace the first one.
      log_warn(kLogTarget, "skipped the archive entry \"{}\": a file of that name exists", name);
      continue;
    }
    // back() is valid here: safe_entry_path has already refused empty names.
    if (name.back() == '/' || name.back() == '\\') {
      std::filesystem::create_directories(*target, ec);
      if (ec) return fail(fmt::format("failed to extract {}: {}", name, ec.message()));
      continue;
    }
    // An archive need not list a folder before the files in it.
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec) return fail(fmt::format("failed to extract {}: {}", name, ec.message()));

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry)
      return fail(fmt::format("failed to extract {}: {}", name, zip_strerror(archive.get())));
    std::vector<std::uint8_t> content;
    Blake2b512 hasher;
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        return fail(fmt::format("failed to extract {}: {}", name, zip_file_strerror(entry.get())));
      if (n == 0) break;
      // Counts bytes really unpacked, across all entries, not the sizes the archive declares. With
      // a limit of 1,500,000, a file of 2,000,000 bytes fails once the running total passes the
      // limit, before that piece is stored.
      total += static_cast<std::uint64_t>(n);
      if (total > limits.max_total_bytes)
        return fail(fmt::format("the update archive unpacks to more than {} bytes",
                                limits.max_total_bytes));
      std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(n));
      hasher.update(piece);
      content.insert(content.end(), piece.begin(), piece.end());
    }
    // Written only after the whole entry was read, so a read error leaves no partial file for it.
    if (auto r = write_new_file(*target, content); !r) return std::unexpected(r.error());
    written.emplace(*target, hasher.finish());
  }
  return written;
}

}  // namespace palomire::updater

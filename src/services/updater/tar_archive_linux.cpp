// tar.zst extraction: libzstd for the stream, the tar headers read here (512-byte blocks).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/updater/tar_archive.hpp"

namespace palomire::updater {
namespace {

// Unpacks a zstd-compressed tar from memory into a folder. The whole stream is first decompressed
// into one string under the total limit; extract_tar_zst then walks it with an offset, header
// block by header block. Long names from meta records wait in two optionals until the next
// ordinary entry takes them. Entry names and link targets are judged as text, against the sets of
// names and links written so far. The first bad entry ends the walk, and what was already written
// stays in the folder for the caller to remove.
constexpr std::size_t kBlock = 512;
// A pax or GNU long-name record is text of a few names; nothing legitimate comes near this.
constexpr std::uint64_t kMaxMetaRecord = 64UL * 1024;

struct ZstdCloser {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

// Gathers the output in memory, checking the limit before each append, so `out` never grows past
// it. The limit thus covers headers and padding as well as file content.
Result<std::string> decompress(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  std::unique_ptr<ZSTD_DStream, ZstdCloser> stream(ZSTD_createDStream());
  if (!stream) return fail("failed to unpack the update: out of memory");
  std::string out;
  std::vector<char> buffer(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // Starts at nonzero so that an empty input also enters the loop and is reported as ending early.
  // Later it holds zstd's result, which is 0 when a frame is complete and fully written out.
  std::size_t last = 1;
  // Input may be used up while the decoder still holds output, so the loop also runs on until the
  // frame is finished.
  while (in.pos < in.size || last != 0) {
    ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
    const std::size_t before = in.pos;
    last = ZSTD_decompressStream(stream.get(), &o, &in);
    if (ZSTD_isError(last))
      return fail(fmt::format("failed to unpack the update: {}", ZSTD_getErrorName(last)));
    if (out.size() + o.pos > limit)
      return fail(fmt::format("the update archive unpacks to more than {} bytes", limit));
    out.append(buffer.data(), o.pos);
    // Input used up with a frame still open: the package was cut short.
    if (in.pos == in.size && o.pos == 0 && in.pos == before && last != 0)
      return fail("failed to unpack the update: the compressed stream ends early");
  }
  return out;
}

// Tar text fields end at a NUL or, when the text fills them, at the field's full width; strnlen
// handles both.
std::string field(const char* block, std::size_t offset, std::size_t size) {
  const char* start = block + offset;
  return std::string(start, strnlen(start, size));
}

// Reads a number field with leading spaces, ended by a NUL, a space or the field's width:
// "00000001750" gives 1000. A field without digits is nullopt, not 0.
std::optional<std::uint64_t> octal(const char* block, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  bool any = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = block[offset + i];
    if (c == ' ' && !any) continue;
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7') return std::nullopt;  // base-256 sizes included: too large anyway
    // Checked before the multiplication: a value up to UINT64_MAX / 8 still fits after being
    // multiplied by 8 and given a digit of at most 7.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

bool checksum_ok(const char* block) {
  auto stored = octal(block, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The sum covers the header with its own checksum field, bytes 148 to 155, counted as eight
  // spaces. The other bytes are added as unsigned, so that names beyond ASCII sum the same on
  // platforms where char is signed.
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

// The "path" and "linkpath" records of a pax extended header ("<length> <key>=<value>\n").
Result<void> read_pax(std::string_view text, std::optional<std::string>& path,
                      std::optional<std::string>& link) {
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20)
      return fail("the update archive holds a malformed pax header");
    std::uint64_t length = 0;
    for (char c : text.substr(0, space)) {
      if (c < '0' || c > '9') return fail("the update archive holds a malformed pax header");
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length counts the whole record, including its own digits, the space and the line break.
    // For "12 path=a/b\n" the space is at 2 and the length is 12, so the record below is the 8
    // characters from position 3, "path=a/b".
    if (length <= space + 1 || length > text.size() || text[length - 1] != '\n')
      return fail("the update archive holds a malformed pax header");
    const std::string_view record = text.substr(space + 1, length - space - 2);
    const auto eq = record.find('=');
    if (eq == std::string_view::npos)
      return fail("the update archive holds a malformed pax header");
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    if (key == "path") path = std::string(value);
    if (key == "linkpath") link = std::string(value);
    // A pax size would replace the one in the header. Ignoring it would put the walk at the wrong
    // offset for the next header, so the archive is refused.
    if (key == "size") return fail("the update archive uses pax sizes, which are not supported");
    text.remove_prefix(length);
  }
  return ok();
}

// The name below `top`, split into its segments, or nullopt when it is refused.
std::optional<std::vector<std::string>> name_below(std::string_view name, std::string_view top) {
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 0;
  // With `<=` a trailing slash gives one last empty segment, which is dropped. With top
  // "palomire-2.14.0", the name "./palomire-2.14.0/bin//palomire" becomes "bin" and "palomire",
  // and "palomire-2.14.0/" becomes an empty list, which is not a refusal.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  if (segments.empty() || segments.front() != top) return std::nullopt;
  segments.erase(segments.begin());
  return segments;
}

std::string join(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// A link's target, resolved from the folder that holds the link, must stay inside and must not
// pass through another link (which the lexical view cannot follow).
bool link_stays_inside(const std::vector<std::string>& link_segments, std::string_view target,
                       const std::set<std::string>& links) {
  if (target.empty() || target.front() == '/') return false;
  // Begins at the folder that holds the link, so `link_segments` must not be empty; the caller has
  // skipped the top folder by then. For the link lib/a/x with the target "../b", `at` goes from
  // lib/a to lib and then to lib/b.
  std::vector<std::string> at(link_segments.begin(), link_segments.end() - 1);
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view segment = target.substr(start, end - start);
    if (segment == "..") {
      // An empty `at` is the extraction folder itself, so one more step up would leave it.
      if (at.empty()) return false;
      at.pop_back();
    } else if (!segment.empty() && segment != ".") {
      at.emplace_back(segment);
      // Applies to the last segment too: a target that is itself an already recorded link is
      // refused.
      if (links.contains(join(at))) return false;
    }
    start = end + 1;
  }
  return true;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // O_EXCL makes the call fail when the name already exists, even as a link, so nothing is
  // overwritten or written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return fail(fmt::format("failed to create {}: {}", path.string(), std::strerror(errno)));
  std::size_t written = 0;
  while (written < content.size()) {
    // write may take fewer bytes than offered, so the loop goes on from what was accepted.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  // The umask may have taken bits away; the mode is what the install promises.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0)
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
  return ok();
}

Result<void> sync_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    // The open itself may have failed, in which case there is no descriptor to close.
    if (fd >= 0) ::close(fd);
    return fail(fmt::format("failed to sync {}: {}", path.string(), std::strerror(error)));
  }
  ::close(fd);
  return ok();
}

}  // namespace

Result<void> extract_tar_zst(std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
                             std::string_view top, const ArchiveLimits& limits) {
  auto stream = decompress(bytes, limits.max_total_bytes);
  if (!stream) return std::unexpected(stream.error());
  const std::string& tar = *stream;

  std::set<std::string> names;  // every entry written, relative to `dir`
  std::set<std::string> links;
  std::vector<std::filesystem::path> folders{dir};
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  std::size_t entries = 0;
  std::size_t at = 0;
  for (;;) {
    // An archive must end with a block of zeros; one that simply stops fails here. The check also
    // catches a last entry whose padding is missing, since `at` may then lie past the end.
    if (at + kBlock > tar.size()) return fail("the update archive ends in the middle of an entry");
    const char* block = tar.data() + at;
    at += kBlock;
    if (std::all_of(block, block + kBlock, [](char c) { return c == '\0'; })) break;
    if (!checksum_ok(block)) return fail("the update archive holds a damaged header");
    // Meta records count as entries too, so a long run of them also meets the limit.
    if (++entries > limits.max_entries)
      return fail(fmt::format("the update archive holds more than {} entries", limits.max_entries));
    const auto size = octal(block, 124, 12);
    // `at` is not beyond the end at this point, so the subtraction cannot wrap around. The bound
    // also keeps the rounding below from overflowing.
    if (!size || *size > tar.size() - at)
      return fail("the update archive ends in the middle of an entry");
    const std::string_view content(tar.data() + at, static_cast<std::size_t>(*size));
    // Content is padded to whole blocks: 1000 bytes take up 1024, and a size of 0 adds nothing.
    at += static_cast<std::size_t>((*size + kBlock - 1) / kBlock * kBlock);
    const char type = block[156];

    if (type == 'x' || type == 'L' || type == 'K') {
      if (*size > kMaxMetaRecord) return fail("the update archive holds an oversized header");
      if (type == 'x') {
        if (auto r = read_pax(content, long_name, long_link); !r) return r;
      } else {
        std::string text(content.substr(0, content.find('\0')));
        (type == 'L' ? long_name : long_link) = std::move(text);
      }
      continue;
    }
    if (type == 'g') continue;  // global pax records carry nothing this reader uses

    std::string name = field(block, 0, 100);
    if (std::memcmp(block + 257, "ustar", 5) == 0) {
      const std::string prefix = field(block, 345, 155);
      if (!prefix.empty()) name.insert(0, prefix + "/");
    }
    // The exchange empties the optional while taking its value, so a long name applies to one
    // entry and does not leak into the next.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link_target = field(block, 157, 100);
    if (long_link) link_target = *std::exchange(long_link, std::nullopt);

    auto segments = name_below(name, top);
    if (!segments)
      return fail(fmt::format("the update archive holds the entry \"{}\", which lies outside {}/",
                              name, top));
    if (segments->empty()) continue;  // the top folder itself
    const std::string relative = join(*segments);
    // Checks each folder above the entry: for a/b/c these are "a" and "a/b". The system would
    // follow a link there and put the file where the link points.
    for (std::size_t n = 1; n < segments->size(); ++n) {
      const std::vector<std::string> parent(segments->begin(),
                                            segments->begin() + static_cast<std::ptrdiff_t>(n));
      if (links.contains(join(parent)))
        return fail(fmt::format("the update archive writes \"{}\" through a link", name));
    }
    const std::filesystem::path target = dir / relative;
    const bool folder = type == '5';
    // A folder may be listed again, as this changes nothing. Any other repeat is refused, and so
    // is a folder whose name is already taken by a link.
    if (names.contains(relative) && !(folder && !links.contains(relative))) {
      return fail(fmt::format("the update archive holds \"{}\" twice", name));
    }
    std::error_code ec;
    // Archives may leave out entries for folders, so missing parents are made here.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(fmt::format("failed to extract {}: {}", name, ec.message()));

    const auto mode = octal(block, 100, 8).value_or(0644);
    switch (type) {
      case '0':
      case '\0':
      // A NUL is how older tar archives mark an ordinary file, and '7' marks a contiguous one;
      // both are written like '0'.
      case '7':
        if (auto r = write_file(target, content, (mode & 0111) ? 0755 : 0644); !r) return r;
        break;
      case '5':
        std::filesystem::create_directories(target, ec);
        if (ec) return fail(fmt::format("failed to extract {}: {}", name, ec.message()));
        ::chmod(target.c_str(), 0755);
        folders.push_back(target);
        break;
      case '2':
        // Tested before the link is created, and the link is recorded after that, so later entries
        // and targets are held against it.
        if (!link_stays_inside(*segments, link_target, links))
          return fail(
              fmt::format("the update archive holds the link \"{}\" to \"{}\", which "
                          "leaves the folder",
                          name, link_target));
        if (::symlink(link_target.c_str(), target.c_str()) != 0)
          return fail(fmt::format("failed to extract {}: {}", name, std::strerror(errno)));
        links.insert(relative);
        break;
      default:
        return fail(fmt::format(
            "the update archive holds \"{}\", which is neither a file, a folder nor a link", name));
    }
    names.insert(relative);
  }
  // Done after the walk, when the entries are in place, so that one sync per listed folder also
  // covers the names added to it late.
  for (const auto& f : folders) {
    if (auto r = sync_folder(f); !r) return r;
  }
  return ok();
}

}  // namespace palomire::updater

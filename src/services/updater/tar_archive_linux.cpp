// tar.zst extraction: libzstd decompresses the package as a stream, the tar headers are read here
// (512-byte blocks) and every entry goes to disk as it comes, so memory does not grow with the
// archive. Every entry is created below one folder descriptor after another, each component
// opened without following links, so no entry is ever written through a link.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "services/updater/tar_archive.hpp"

namespace palomire::updater {
namespace {

constexpr std::size_t kBlock = 512;
// A pax or GNU long-name record is text of a few names; nothing legitimate comes near this.
constexpr std::uint64_t kMaxMetaRecord = 64UL * 1024;
// The longest name or link target the system takes in one call.
constexpr std::size_t kMaxName = PATH_MAX - 1;
// The links are judged once every entry is known; their names and targets are kept until then.
constexpr std::size_t kMaxLinkText = 1024UL * 1024;
// The largest window a frame may ask of the decoder (16 MiB): the release tool's levels use at
// most 8 MiB, and a frame that asks more is refused rather than allocated.
constexpr int kMaxWindowLog = 24;

// The ustar header block, as POSIX lays it out; pax and GNU archives use the same block.
struct TarHeader {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char checksum[8];
  char type;
  char link_name[100];
  char magic[6];
  char version[2];
  char user_name[32];
  char group_name[32];
  char device_major[8];
  char device_minor[8];
  char prefix[155];
  char padding[12];
};
static_assert(sizeof(TarHeader) == kBlock);
static_assert(offsetof(TarHeader, mode) == 100 && offsetof(TarHeader, size) == 124);
static_assert(offsetof(TarHeader, checksum) == 148 && offsetof(TarHeader, type) == 156);
static_assert(offsetof(TarHeader, link_name) == 157 && offsetof(TarHeader, magic) == 257);
static_assert(offsetof(TarHeader, prefix) == 345);

// The text of a field: up to its first NUL or its end.
template <std::size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

template <std::size_t N>
std::optional<std::uint64_t> octal(const char (&f)[N]) {
  std::uint64_t value = 0;
  bool any = false;
  for (const char c : f) {
    if (c == ' ' && !any) continue;
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7') return std::nullopt;  // base-256 sizes included: too large anyway
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

bool checksum_ok(const TarHeader& header) {
  auto stored = octal(header.checksum);
  if (!stored) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
  constexpr std::size_t kFirst = offsetof(TarHeader, checksum);
  constexpr std::size_t kEnd = kFirst + sizeof header.checksum;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= kFirst && i < kEnd) ? ' ' : bytes[i];
  return sum == *stored;
}

struct ZstdCloser {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

// The decompressed stream of the package, handed out a buffer at a time. Every byte counts
// against `limit`.
class ZstdReader {
 public:
  ZstdReader(std::span<const std::uint8_t> bytes, std::uint64_t limit)
      : m_stream(ZSTD_createDStream()),
        m_in{bytes.data(), bytes.size(), 0},
        m_buffer(ZSTD_DStreamOutSize()),
        m_limit(limit) {}

  Result<void> start() {
    if (!m_stream) return fail("failed to unpack the update: out of memory");
    const std::size_t set =
        ZSTD_DCtx_setParameter(m_stream.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
    if (ZSTD_isError(set))
      return fail(fmt::format("failed to unpack the update: {}", ZSTD_getErrorName(set)));
    return ok();
  }

  // The next bytes of the stream, at most `most` of them; empty at its end. Valid until the next
  // call.
  Result<std::string_view> next(std::uint64_t most) {
    if (m_pos == m_end) {
      if (auto more = fill(); !more) return std::unexpected(more.error());
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, m_end - m_pos));
    const std::string_view out(m_buffer.data() + m_pos, n);
    m_pos += n;
    return out;
  }

  // Exactly `size` bytes into `out`.
  Result<void> read(char* out, std::size_t size) {
    while (size > 0) {
      auto part = next(size);
      if (!part) return std::unexpected(part.error());
      if (part->empty()) return fail("the update archive ends in the middle of an entry");
      std::memcpy(out, part->data(), part->size());
      out += part->size();
      size -= part->size();
    }
    return ok();
  }

  Result<void> skip(std::uint64_t size) {
    while (size > 0) {
      auto part = next(size);
      if (!part) return std::unexpected(part.error());
      if (part->empty()) return fail("the update archive ends in the middle of an entry");
      size -= part->size();
    }
    return ok();
  }

 private:
  // Decompresses into the buffer until it holds something or the stream has ended.
  Result<void> fill() {
    m_pos = m_end = 0;
    for (;;) {
      if (m_in.pos == m_in.size && m_frame_left == 0) return ok();  // the end
      ZSTD_outBuffer out{m_buffer.data(), m_buffer.size(), 0};
      const std::size_t before = m_in.pos;
      m_frame_left = ZSTD_decompressStream(m_stream.get(), &out, &m_in);
      if (ZSTD_isError(m_frame_left))
        return fail(
            fmt::format("failed to unpack the update: {}", ZSTD_getErrorName(m_frame_left)));
      m_total += out.pos;
      if (m_total > m_limit)
        return fail(fmt::format("the update archive unpacks to more than {} bytes", m_limit));
      if (out.pos > 0) {
        m_end = out.pos;
        return ok();
      }
      // Input used up with a frame still open: the package was cut short.
      if (m_in.pos == m_in.size && m_in.pos == before && m_frame_left != 0)
        return fail("failed to unpack the update: the compressed stream ends early");
    }
  }

  std::unique_ptr<ZSTD_DStream, ZstdCloser> m_stream;
  ZSTD_inBuffer m_in;
  std::vector<char> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
  std::size_t m_frame_left = 1;  // what the open frame still needs; 0 once a frame has ended
  std::uint64_t m_total = 0;
  std::uint64_t m_limit;
};

std::string error_text(int error) { return std::strerror(error); }

// A name or link target from a record: no NUL byte, which no file name holds (the name judged
// here and the one the system creates would differ), and no longer than the system takes.
Result<std::string> entry_text(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos)
    return fail(fmt::format("the update archive holds a {} with a NUL byte", what));
  if (text.size() > kMaxName)
    return fail(fmt::format("the update archive holds a {} longer than {} bytes", what, kMaxName));
  return std::string(text);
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
    if (length <= space + 1 || length > text.size() || text[length - 1] != '\n')
      return fail("the update archive holds a malformed pax header");
    const std::string_view record = text.substr(space + 1, length - space - 2);
    const auto eq = record.find('=');
    if (eq == std::string_view::npos)
      return fail("the update archive holds a malformed pax header");
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    if (key == "path" || key == "linkpath") {
      auto checked = entry_text(value, key == "path" ? "name" : "link target");
      if (!checked) return std::unexpected(checked.error());
      (key == "path" ? path : link) = std::move(*checked);
    }
    if (key == "size") return fail("the update archive uses pax sizes, which are not supported");
    text.remove_prefix(length);
  }
  return ok();
}

// A GNU long name or link record: the text and its terminating NULs.
Result<std::string> read_gnu_long(std::string_view content, std::string_view what) {
  while (!content.empty() && content.back() == '\0') content.remove_suffix(1);
  return entry_text(content, what);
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
// pass through a link of the archive (which the lexical view cannot follow); it may end on one,
// which is judged in its turn. Judged once every entry is known, so that a link made later counts
// as well as one made earlier. The folders that hold entries are never links (see open_folder),
// so this view is the system's.
bool link_stays_inside(const std::string& link, std::string_view target,
                       const std::map<std::string, std::string>& links) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at;
  for (std::size_t start = 0, slash; (slash = link.find('/', start)) != std::string::npos;
       start = slash + 1)
    at.emplace_back(link.substr(start, slash - start));
  bool on_link = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    if (on_link) return false;
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view segment = target.substr(start, end - start);
    if (segment == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!segment.empty() && segment != ".") {
      at.emplace_back(segment);
      on_link = links.contains(join(at));
    }
    start = end + 1;
  }
  return true;
}

// The folder of `segments` below `root`, opened one component at a time, each without following
// a link; missing folders are made (0755). `name` is the entry's, for the texts.
Result<FileDescriptor> open_folder(int root, std::span<const std::string> segments,
                                   std::string_view name) {
  FileDescriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder) return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const auto& segment : segments) {
    int next = ::openat(folder.get(), segment.c_str(), kFlags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(folder.get(), segment.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
      next = ::openat(folder.get(), segment.c_str(), kFlags);
    }
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if ((error == ELOOP || error == ENOTDIR) &&
          ::fstatat(folder.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
          return fail(fmt::format("the update archive writes \"{}\" through a link", name));
        return fail(fmt::format("the update archive holds \"{}\" inside a file", name));
      }
      return fail(fmt::format("failed to extract {}: {}", name, error_text(error)));
    }
    folder.reset(next);
  }
  return folder;
}

// Writes the entry's `size` bytes from the stream into a new file.
Result<void> write_file(ZstdReader& stream, int folder, const std::string& leaf, std::uint64_t size,
                        mode_t mode, std::string_view name) {
  FileDescriptor file(
      ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) {
    if (errno == EEXIST) return fail(fmt::format("the update archive holds \"{}\" twice", name));
    return fail(fmt::format("failed to create {}: {}", name, error_text(errno)));
  }
  while (size > 0) {
    auto part = stream.next(size);
    if (!part) return std::unexpected(part.error());
    if (part->empty()) return fail("the update archive ends in the middle of an entry");
    size -= part->size();
    if (const int error = write_all(file.get(), *part); error != 0)
      return fail(fmt::format("failed to write {}: {}", name, error_text(error)));
  }
  // The umask may have taken bits away; the mode is what the install promises.
  if (::fchmod(file.get(), mode) != 0 || file.close() != 0)
    return fail(fmt::format("failed to write {}: {}", name, error_text(errno)));
  return ok();
}

Result<void> make_folder(int folder, const std::string& leaf, std::string_view name) {
  if (::mkdirat(folder, leaf.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
  // Made now or earlier for an entry inside it; a link or a file of that name is a second entry.
  FileDescriptor made(
      ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) {
    if (errno == ELOOP || errno == ENOTDIR)
      return fail(fmt::format("the update archive holds \"{}\" twice", name));
    return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
  }
  if (::fchmod(made.get(), 0755) != 0)
    return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
  return ok();
}

}  // namespace

Result<void> extract_tar_zst(std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
                             std::string_view top, const ArchiveLimits& limits) {
  ZstdReader stream(bytes, limits.max_total_bytes);
  if (auto started = stream.start(); !started) return started;
  const FileDescriptor root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail(fmt::format("failed to open {}: {}", dir.string(), error_text(errno)));

  std::map<std::string, std::string> links;  // relative to `dir`: name to target
  std::size_t link_text = 0;
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  std::size_t entries = 0;
  for (;;) {
    TarHeader header{};
    if (auto r = stream.read(reinterpret_cast<char*>(&header), sizeof header); !r) return r;
    const auto* raw = reinterpret_cast<const char*>(&header);
    if (std::all_of(raw, raw + kBlock, [](char c) { return c == '\0'; })) break;
    if (!checksum_ok(header)) return fail("the update archive holds a damaged header");
    if (++entries > limits.max_entries)
      return fail(fmt::format("the update archive holds more than {} entries", limits.max_entries));
    const auto size = octal(header.size);
    if (!size) return fail("the update archive holds a damaged header");
    if (*size > limits.max_total_bytes)
      return fail(
          fmt::format("the update archive unpacks to more than {} bytes", limits.max_total_bytes));
    const std::uint64_t padding = (kBlock - *size % kBlock) % kBlock;
    const char type = header.type;

    if (type == 'x' || type == 'L' || type == 'K') {
      if (*size > kMaxMetaRecord) return fail("the update archive holds an oversized header");
      std::string content(static_cast<std::size_t>(*size), '\0');
      if (auto r = stream.read(content.data(), content.size()); !r) return r;
      if (auto r = stream.skip(padding); !r) return r;
      if (type == 'x') {
        if (auto r = read_pax(content, long_name, long_link); !r) return r;
      } else {
        auto text = read_gnu_long(content, type == 'L' ? "name" : "link target");
        if (!text) return std::unexpected(text.error());
        (type == 'L' ? long_name : long_link) = std::move(*text);
      }
      continue;
    }
    if (type == 'g') {  // global pax records carry nothing this reader uses
      if (auto r = stream.skip(*size + padding); !r) return r;
      continue;
    }

    std::string name = field(header.name);
    if (std::memcmp(header.magic, "ustar", 5) == 0) {
      const std::string prefix = field(header.prefix);
      if (!prefix.empty()) name.insert(0, prefix + "/");
    }
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link_target = field(header.link_name);
    if (long_link) link_target = *std::exchange(long_link, std::nullopt);

    auto segments = name_below(name, top);
    if (!segments)
      return fail(fmt::format("the update archive holds the entry \"{}\", which lies outside {}/",
                              name, top));
    std::uint64_t unread = *size + padding;
    if (!segments->empty()) {
      const std::string leaf = segments->back();
      auto folder = open_folder(root.get(), std::span(*segments).first(segments->size() - 1), name);
      if (!folder) return std::unexpected(folder.error());
      const auto mode = octal(header.mode).value_or(0644);
      switch (type) {
        case '0':
        case '\0':
        case '7':
          if (auto r =
                  write_file(stream, folder->get(), leaf, *size, (mode & 0111) ? 0755 : 0644, name);
              !r)
            return r;
          unread = padding;
          break;
        case '5':
          if (auto r = make_folder(folder->get(), leaf, name); !r) return r;
          break;
        case '2': {
          if (link_target.empty() || link_target.front() == '/')
            return fail(fmt::format(
                "the update archive holds the link \"{}\" to \"{}\", which leaves the folder", name,
                link_target));
          const std::string relative = join(*segments);
          link_text += relative.size() + link_target.size();
          if (link_text > kMaxLinkText)
            return fail(fmt::format("the update archive holds more than {} bytes of link names",
                                    kMaxLinkText));
          if (::symlinkat(link_target.c_str(), folder->get(), leaf.c_str()) != 0) {
            if (errno == EEXIST)
              return fail(fmt::format("the update archive holds \"{}\" twice", name));
            return fail(fmt::format("failed to extract {}: {}", name, error_text(errno)));
          }
          links.emplace(relative, std::move(link_target));
          break;
        }
        default:
          return fail(fmt::format(
              "the update archive holds \"{}\", which is neither a file, a folder nor a link",
              name));
      }
    }
    if (auto r = stream.skip(unread); !r) return r;
  }
  for (const auto& [link, target] : links) {
    if (!link_stays_inside(link, target, links))
      return fail(fmt::format(
          "the update archive holds the link \"{}/{}\" to \"{}\", which leaves the folder", top,
          link, target));
  }
  // Every file and folder on disk before the caller switches to them.
  if (::syncfs(root.get()) != 0)
    return fail(fmt::format("failed to sync {}: {}", dir.string(), error_text(errno)));
  return ok();
}

}  // namespace palomire::updater

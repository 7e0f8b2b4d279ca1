// render-badge: writes render_badge's PNG, or the tray picture with the badge composed in exactly
// as the program composes it, to a file.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/png.hpp"

namespace {

constexpr const char* kUsage =
    "usage: render-badge SIZE COUNT muted|unmuted OUT.png\n"
    "       render-badge --tray COUNT muted|unmuted OUT.png\n"
    "The first form writes the badge of SIZE pixels; --tray writes the 32 x 32 tray picture with\n"
    "the badge in its corner (COUNT 0 gives the plain picture).\n";

// Succeeds only when the whole text is one number that fits T: from_chars stops at the first
// character it cannot use, so "12x" leaves ptr before end and fails. Empty text, a leading space
// or a plus sign also fail, as does a minus sign when T is unsigned.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

bool parse_muted(std::string_view text, bool& muted) {
  if (text == "muted") {
    muted = true;
  } else if (text == "unmuted") {
    muted = false;
  } else {
    return false;
  }
  return true;
}

// Returns the exit status for bad arguments, 2, so that main can return the call directly;
// failures to encode or write give 1.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the one check below catches a failed open, write or
  // flush.
  out.close();
  if (!out) {
    std::fprintf(stderr, "render-badge: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Both forms take four arguments after the program name.
  if (argc != 5) return usage();
  const std::string_view first = argv[1];
  std::int32_t count = 0;
  bool muted = false;
  if (!parse_number(argv[2], count) || !parse_muted(argv[3], muted)) return usage();
  const std::string out_path = argv[4];

  std::vector<std::uint8_t> png;
  if (first == "--tray") {
    const palomire::Image& base = palomire::base_tray_icon();
    // A count of 0 skips the composing and copies the shared base picture unchanged.
    palomire::Image picture = count == 0 ? base : palomire::compose_tray_badge(base, count, muted);
    palomire::Result<std::vector<std::uint8_t>> encoded = palomire::encode_png(picture);
    if (!encoded) {
      std::fprintf(stderr, "render-badge: %s\n", encoded.error_text().c_str());
      return 1;
    }
    png = std::move(*encoded);
  } else {
    std::uint32_t size = 0;
    // Any first argument other than --tray must be a size, so a mistyped option ends in the usage
    // text.
    if (!parse_number(first, size)) return usage();
    if (size > palomire::kMaxBadgeSize) {
      std::fprintf(stderr, "render-badge: SIZE must be at most %u\n", palomire::kMaxBadgeSize);
      return 2;
    }
    // These bytes are already a PNG, so unlike the tray picture they need no encode_png.
    png = palomire::render_badge(size, count, muted);
  }
  return write_file(out_path, png) ? 0 : 1;
}

// Tar archives (ustar, with pax records for long names) compressed with zstd, made in memory for
// the tests of the user-space install's packages.
#pragma once

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace palomire::testing {

struct TarEntry {
  std::string name;
  std::string content;
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  // When set, a pax "path" record with exactly this value (which may hold any byte) names the
  // entry in place of `name`.
  std::string pax_path;
};

// Writes size - 1 zero-padded octal digits and leaves the block's NUL after them: 0644 in 8 bytes
// gives "0000644". The value must fit, as more digits would lengthen the block and shift later
// fields.
inline void put_octal(std::string& block, std::size_t offset, std::size_t size,
                      std::uint64_t value) {
  std::string digits = fmt::format("{:0{}o}", value, size - 1);
  block.replace(offset, size - 1, digits);
}

inline std::string tar_header(const std::string& name, std::size_t size, char type,
                              const std::string& link, unsigned mode) {
  std::string block(512, '\0');
  block.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  put_octal(block, 100, 8, mode);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  put_octal(block, 124, 12, size);
  put_octal(block, 136, 12, 0);
  block[156] = type;
  block.replace(157, std::min<std::size_t>(link.size(), 100), link.substr(0, 100));
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  // The checksum counts its own field as eight spaces, so they must be in place before summing.
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  block.replace(148, 7, fmt::format("{:06o}", sum) + '\0');
  return block;
}

inline std::string padded(std::string content) {
  // The outer remainder adds nothing to empty content or exact multiples; 700 bytes get 324 more.
  content.append((512 - content.size() % 512) % 512, '\0');
  return content;
}

// A tar archive in ustar form, with a pax header for names or link targets past 100 bytes.
inline std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    std::string pax;
    const auto record = [&](const std::string& key, const std::string& value) {
      std::string body = " " + key + "=" + value + "\n";
      std::size_t length = body.size() + 1;
      while (std::to_string(length).size() + body.size() != length) ++length;
      pax += std::to_string(length) + body;
    };
    if (!e.pax_path.empty()) {
      record("path", e.pax_path);
    } else if (e.name.size() > 100) {
      record("path", e.name);
    }
    if (e.link.size() > 100) record("linkpath", e.link);
    if (!pax.empty()) tar += tar_header("PaxHeader", pax.size(), 'x', "", 0644) + padded(pax);
    tar += tar_header(e.name, e.content.size(), e.type, e.link, e.mode) + padded(e.content);
  }
  return tar + std::string(1024, '\0');
}

inline std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(n);
  return out;
}

// zstd of `pieces` in order, each a text or (when `zeros` is set) that many NUL bytes, compressed
// as a stream so that a text of gigabytes never exists in memory.
struct ZstdPiece {
  std::string text;
  std::uint64_t zeros = 0;
};
inline std::string zstd_stream(const std::vector<ZstdPiece>& pieces) {
  ZSTD_CStream* stream = ZSTD_createCStream();
  ZSTD_initCStream(stream, 1);
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  const std::string zeros(1 << 20, '\0');
  const auto push = [&](const char* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(stream, &o, &in, mode);
      out.append(buffer.data(), o.pos);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
    }
  };
  for (const auto& piece : pieces) {
    push(piece.text.data(), piece.text.size(), ZSTD_e_continue);
    for (std::uint64_t left = piece.zeros; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      push(zeros.data(), n, ZSTD_e_continue);
      left -= n;
    }
  }
  push(nullptr, 0, ZSTD_e_end);
  ZSTD_freeCStream(stream);
  return out;
}

}  // namespace palomire::testing

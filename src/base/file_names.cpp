// Download names and their numbered alternatives.
#include "base/file_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/utf8.hpp"

namespace palomire {

namespace {

constexpr std::size_t kMaxExtensionBytes = 16;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Where the extension starts ("notes.txt" -> 5, "archive.tar.gz" -> 7), or the size when there is
// none. A leading dot is part of the name, and a long tail after the last dot is no extension.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > kMaxExtensionBytes ||
      dot + 1 == name.size())
    return name.size();
  constexpr std::string_view kTar = ".tar";
  if (dot > kTar.size() && equals_ignoring_case(name.substr(dot - kTar.size(), kTar.size()), kTar))
    return dot - kTar.size();
  return dot;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' ? '_' : c);
  }
  const std::size_t visible = name.find_first_not_of(". ");
  name.erase(0, visible == std::string::npos ? name.size() : visible);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  return numbered_file_name(name, 0);
}

std::string numbered_file_name(std::string_view name, unsigned n, std::size_t max_bytes) {
  if (n == 0 && name.size() <= max_bytes) return std::string(name);
  const std::size_t at = extension_start(name);
  const std::string_view extension = name.substr(at);
  const std::string suffix = n == 0 ? std::string() : fmt::format(" ({})", n);
  const std::size_t room = max_bytes - suffix.size() - extension.size();
  return fmt::format("{}{}{}", utf8_prefix(name.substr(0, at), room), suffix, extension);
}

std::size_t room_before_companions(std::span<const std::string_view> companion_suffixes) {
  std::size_t longest_suffix = 0;
  for (std::string_view suffix : companion_suffixes)
    longest_suffix = std::max(longest_suffix, suffix.size());
  return kMaxFileNameBytes - std::min<std::size_t>(longest_suffix, 32);
}

}  // namespace palomire

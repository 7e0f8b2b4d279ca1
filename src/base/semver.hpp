// Semantic versions: parsing and precedence as Semantic Versioning 2.0.0 defines them
// (https://semver.org/spec/v2.0.0.html), with build metadata as the last tie-breaker.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace palomire {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // The canonical text: "1.2.3-rc.1+build.5".
  std::string to_string() const;

  // Precedence of item 11 of the standard (major, minor, patch, then pre-release identifiers; a
  // release ranks above its own pre-releases); when that ties, the build metadata decides: none
  // ranks lowest, then identifier by identifier as for pre-release identifiers, with numeric
  // identifiers that are numerically equal ordered by their text ("01" after "1"). So two
  // versions compare equal only when their texts are equal.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Parses the whole text as a version (no "v" prefix, no surrounding whitespace). Error texts name
// the fault, e.g. "unexpected character 'x' at offset 4 in version 1.2.x".
Result<SemVer> parse_semver(std::string_view text);

}  // namespace palomire

// Test helper: JSON texts nested to a given depth, the shape that made copies recurse once per
// level: {"d": {"d": … 1, "z": 1}, "z": 1}, a member after each nested one. Header-only.
#pragma once

#include <cstddef>
#include <string>

namespace palomire::testing {

inline std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"d":)";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += R"(,"z":1})";
  return text;
}

}  // namespace palomire::testing

// Opening a file for appending on Linux.
#include "services/log/append_file.hpp"

namespace palomire {

std::FILE* open_for_append(const std::filesystem::path& path) {
  // "e": the descriptor is not inherited by programs we start (the installer, the browser).
  return std::fopen(path.c_str(), "abe");
}

}  // namespace palomire

// The part of the atomic file replacement that is the same on every system.
#include "services/window_state/atomic_file.hpp"

namespace palomire {

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& path) {
  // Same folder, so that the rename never crosses file systems. A fixed name: a temporary file
  // left by a crash is simply overwritten by the next save.
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

}  // namespace palomire

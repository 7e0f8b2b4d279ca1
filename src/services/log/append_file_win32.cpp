// Opening a file for appending on Windows.
#include <stdio.h>

#include "services/log/append_file.hpp"

namespace palomire {

std::FILE* open_for_append(const std::filesystem::path& path) {
  // "N": the handle is not inherited by programs we start (the installer, the browser).
  return ::_wfopen(path.c_str(), L"abN");
}

}  // namespace palomire

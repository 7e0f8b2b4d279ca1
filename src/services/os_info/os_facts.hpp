// The operating-system facts offered to page script; one source file per OS fills them.
#pragma once

#include <string>

namespace palomire {

struct OsFacts {
  std::string eol;            // line ending: "\n" or "\r\n"
  std::string os_type;        // "linux", "windows"
  std::string platform;       // "linux", "windows"
  std::string family;         // "unix", "windows"
  std::string version;        // kernel release, or major.minor.build; "Unknown" when unknown
  std::string arch;           // "x86_64", "aarch64", ...
  std::string exe_extension;  // "" or "exe"
};

// Asks the system once; never fails (unknown values read "Unknown").
OsFacts query_os_facts();

}  // namespace palomire

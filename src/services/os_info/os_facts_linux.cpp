// Operating-system facts on Linux, from uname(2).
#include <sys/utsname.h>

#include "services/os_info/os_facts.hpp"

namespace palomire {

namespace {
// The architecture this program was built for, used when uname cannot tell.
constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "Unknown";
#endif
}
}  // namespace

OsFacts query_os_facts() {
  OsFacts facts;
  facts.eol = "\n";
  facts.os_type = "linux";
  facts.platform = "linux";
  facts.family = "unix";
  facts.exe_extension = "";
  struct utsname names {};
  if (uname(&names) == 0) {
    facts.version = names.release;
    facts.arch = names.machine;
  } else {
    facts.version = "Unknown";
    facts.arch = build_arch();
  }
  return facts;
}

}  // namespace palomire

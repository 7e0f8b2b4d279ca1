// Process entry of the desktop `palomire`: the front end decides whether this launch runs at all;
// one that runs loads the desktop program, a shared library, and hands it what the front end holds.
#include <dlfcn.h>

#include <cstdio>

#include "launch/desktop_entry.hpp"
#include "launch/front_end.hpp"

int main(int argc, char** argv) {
  palomire::EarlyClaim claim;
  if (auto status = palomire::run_front_end(argc, argv, claim)) return *status;
  // The toolkit and the web engine come with the library. It is found through this executable's
  // run path: beside it in a build folder, in ../libexec/palomire once installed.
  void* library = ::dlopen(PALOMIRE_DESKTOP_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  auto entry = library
                   ? reinterpret_cast<PalomireDesktopMain>(::dlsym(library, kPalomireDesktopMain))
                   : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "palomire: cannot load the desktop program: %s\n", ::dlerror());
    return 1;
  }
  const PalomireLaunchClaim handed{static_cast<int>(claim.role), claim.held.lock_fd,
                                   claim.held.listener_fd, claim.held.socket_path.c_str()};
  return entry(argc, argv, &handed);
}

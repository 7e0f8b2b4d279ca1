// Process entry: the front end decides whether this launch runs at all, then the program runs.
#include "launch/front_end.hpp"

#if defined(PALOMIRE_DESKTOP_LIBRARY)
#include <dlfcn.h>

#include <cstdio>

#include "launch/desktop_entry.hpp"
#else
#include "app/run.hpp"
#include "services/single_instance/single_instance.hpp"
#endif

int main(int argc, char** argv) {
  palomire::EarlyClaim claim;
  if (auto status = palomire::run_front_end(argc, argv, claim)) return *status;
#if defined(PALOMIRE_DESKTOP_LIBRARY)
  // The toolkit and the web engine come with the library. It is found through this executable's
  // run path: beside it in a build folder, in ../lib/palomire once installed.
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
#else
  palomire::SingleInstanceService::use_early_claim(std::move(claim));
  return palomire::run(argc, argv);
#endif
}

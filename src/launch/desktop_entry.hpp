// The one function through which the front end of `palomire` starts the desktop program, which it
// loads as a shared library only once it knows that this launch is to run (see front_end.hpp).
#pragma once

extern "C" {

// What the front end holds for the program: InstanceRole as a number and, for a first instance,
// the locked file and the listening socket (each -1 when absent), which the program owns from now
// on.
struct PalomireLaunchClaim {
  int role;
  int lock_fd;
  int listener_fd;
  const char* socket_path;
};

// Runs the program (start-up and event loop) and returns its exit status.
int palomire_desktop_main(int argc, char** argv, const PalomireLaunchClaim* claim);
using PalomireDesktopMain = int (*)(int, char**, const PalomireLaunchClaim*);
inline constexpr const char* kPalomireDesktopMain = "palomire_desktop_main";
}

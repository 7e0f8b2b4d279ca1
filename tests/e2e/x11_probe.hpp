// Reads what the X server knows of a program's windows, as a task list or a window manager
// would, and acts on them as the user would (the close button).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/image.hpp"

typedef struct _XDisplay Display;

namespace palomire::testing {

using XWindowId = unsigned long;

struct XWindowFacts {
  std::string title;            // _NET_WM_NAME
  std::string instance, klass;  // WM_CLASS
  int width = 0;
  int height = 0;
  bool viewable = false;  // mapped and on screen
  int wm_state = -1;      // ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 none
  bool urgent = false;    // WM_HINTS urgency
};

struct XRectangleFacts {
  long x = 0, y = 0, width = 0, height = 0;
};

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // Top-level client windows whose _NET_WM_PID is pid, in stacking order.
  std::vector<XWindowId> windows_of(pid_t pid);
  std::optional<XWindowFacts> facts(XWindowId window);
  // The largest picture of _NET_WM_ICON.
  std::optional<Image> icon(XWindowId window);
  // Whether the keyboard focus is in the window.
  bool focused(XWindowId window);
  // WM_DELETE_WINDOW, as a window manager sends for the close button.
  void request_close(XWindowId window);
  // Moves and resizes a client window as a user would through the window manager (which gets
  // the request and applies it).
  void move_resize(XWindowId window, int x, int y, int width, int height);
  // Where the window's top-left corner is on the screen.
  std::optional<std::pair<int, int>> position(XWindowId window);
  // The window manager's frame around a client window (the window itself when unframed).
  XWindowId frame_of(XWindowId window);
  // The window's pixels as they are on screen.
  std::optional<Image> capture(XWindowId window);
  // Gives the focus to a window of the probe's own, away from the program.
  void focus_elsewhere();
  // A dock across the top of the screen that reserves `height` pixels as a panel does (a strut),
  // so that the window manager's work area leaves it out. It stays until the probe ends.
  void add_top_panel(int height);
  // The window manager's work area of the first desktop (_NET_WORKAREA).
  std::optional<XRectangleFacts> work_area();
  // Maps a window of the probe's own over the whole screen, raised and focused, as a user who
  // works in another program; it stays until the probe ends.
  XWindowId cover_screen();
  // Asks the window manager to minimise the window, as its title-bar button does.
  void minimize(XWindowId window);
  // Whether the frame of `upper` is stacked above the frame of `lower`.
  bool stacked_above(XWindowId upper, XWindowId lower);
  // The window's _NET_STARTUP_ID, else its client leader's ("" when neither has one).
  std::string startup_id(XWindowId window);
  // The X server's time now (of a property change on a window of the probe's own).
  unsigned long server_time();

 private:
  Display* m_display = nullptr;
  unsigned long own_window();
  unsigned long m_own_window = 0;
  unsigned long m_panel = 0;
  unsigned long m_cover = 0;
};

}  // namespace palomire::testing

// Xlib reads of window properties for the end-to-end tests.
#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <functional>
#include <stdexcept>

namespace palomire::testing {

namespace {

// Windows come and go under the tests' feet: a request about a vanished one is not fatal here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Owns one property value as Xlib returned it. The buffer is released when the object goes out of
// scope, so callers can return early, and pointers into data are valid only until then. Hand it on
// by reference, since a copy would free the same buffer twice.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

// Reads a property of whatever type it has. A window without the property still gives Success, but
// with null data, so both are tested. Callers that read longs check p.format == 32 before they
// cast. The length counts 32-bit units: 1 << 24 of them is 64 MiB.
bool read_property(Display* d, Window w, const char* name, Property& p) {
  unsigned long after = 0;
  return XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 24, False, AnyPropertyType,
                            &p.type, &p.format, &p.count, &after, &p.data) == Success &&
         p.data != nullptr;
}

}  // namespace

X11Probe::X11Probe() {
  // nullptr selects the display named by the DISPLAY variable. When this throws, the destructor
  // does not run, and there is nothing to release yet.
  m_display = XOpenDisplay(nullptr);
  if (!m_display) throw std::runtime_error("no X display");
  // The handler applies to the whole process, not to this connection. Xlib's default one ends the
  // process on an error about a vanished window; with this one the call returns a failure value,
  // which the methods below test.
  XSetErrorHandler(&ignore_errors);
}

X11Probe::~X11Probe() {
  // An id of 0 means that the window was never made. The windows have to go while the connection
  // is still open.
  if (m_own_window) XDestroyWindow(m_display, m_own_window);
  if (m_panel) XDestroyWindow(m_display, m_panel);
  if (m_cover) XDestroyWindow(m_display, m_cover);
  XCloseDisplay(m_display);
}

// Walks the tree depth first from the root, because a reparenting window manager puts client
// windows inside frames. A window that matches is not searched further. XQueryTree lists siblings
// from bottom to top, which gives the result its order.
std::vector<XWindowId> X11Probe::windows_of(pid_t pid) {
  std::vector<XWindowId> out;
  const Atom pid_atom = XInternAtom(m_display, "_NET_WM_PID", False);
  std::function<void(Window)> walk = [&](Window parent) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window can vanish between being listed and being queried; its branch is then skipped.
    if (!XQueryTree(m_display, parent, &root_return, &parent_return, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      bool match = false;
      if (XGetWindowProperty(m_display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data) {
        // Format-32 items come back as C longs, hence the cast to unsigned long. The count stays 0
        // when the property has another type than CARDINAL, so it is checked before the value is
        // read.
        match = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
      }
      // Only client windows with a class (GTK's leader window has the pid but no WM_CLASS).
      XClassHint hint{};
      // On success Xlib has allocated both strings, which are freed although nobody reads them. A
      // window with the pid but no class goes to the else branch, so its children are still
      // searched.
      if (match && XGetClassHint(m_display, children[i], &hint)) {
        out.push_back(children[i]);
        XFree(hint.res_name);
        XFree(hint.res_class);
      } else {
        walk(children[i]);
      }
    }
    if (children) XFree(children);
  };
  XSync(m_display, False);
  walk(DefaultRootWindow(m_display));
  return out;
}

// Gives nullopt when the attributes cannot be read. A property that is missing is no failure: its
// field keeps the default, so wm_state stays -1 for a window without WM_STATE.
std::optional<XWindowFacts> X11Probe::facts(XWindowId window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, window, &attributes)) return std::nullopt;
  XWindowFacts f;
  f.width = attributes.width;
  f.height = attributes.height;
  // IsViewable also needs every ancestor to be mapped, so a mapped client inside an unmapped frame
  // counts as not viewable.
  f.viewable = attributes.map_state == IsViewable;
  Property name;
  if (read_property(m_display, window, "_NET_WM_NAME", name))
    f.title.assign(reinterpret_cast<char*>(name.data), name.count);
  XClassHint hint{};
  if (XGetClassHint(m_display, window, &hint)) {
    // Either string may be null, and a std::string must not be built from a null pointer.
    f.instance = hint.res_name ? hint.res_name : "";
    f.klass = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Property state;
  if (read_property(m_display, window, "WM_STATE", state) && state.format == 32 && state.count >= 1)
    f.wm_state = static_cast<int>(reinterpret_cast<unsigned long*>(state.data)[0]);
  if (XWMHints* hints = XGetWMHints(m_display, window)) {
    f.urgent = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
  }
  return f;
}

// The property is a run of pictures, each a width, a height and then width * height pixels. With
// 16x16 followed by 48x48, the first takes 2 + 256 = 258 longs, so the second header is at v[258],
// and its 2304 pixels beat 256.
std::optional<Image> X11Probe::icon(XWindowId window) {
  Property p;
  if (!read_property(m_display, window, "_NET_WM_ICON", p) || p.format != 32) return std::nullopt;
  // Format-32 data arrives as C longs.
  const auto* v = reinterpret_cast<const unsigned long*>(p.data);
  std::optional<Image> best;
  for (unsigned long i = 0; i + 2 <= p.count;) {
    const unsigned long w = v[i];
    const unsigned long h = v[i + 1];
    // An entry that announces more pixels than are left ends the scan; the best picture so far is
    // kept.
    if (i + 2 + w * h > p.count) break;
    if (!best || w * h > std::size_t(best->width) * best->height) {
      Image image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
      image.rgba.reserve(w * h * 4);
      for (unsigned long k = 0; k < w * h; ++k) {
        // Each pixel is ARGB in the low 32 bits and is stored as RGBA: 0x80FF4000 becomes FF 40 00
        // 80.
        const unsigned long argb = v[i + 2 + k];
        image.rgba.insert(image.rgba.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8),
                                             std::uint8_t(argb), std::uint8_t(argb >> 24)});
      }
      best = std::move(image);
    }
    i += 2 + w * h;
  }
  return best;
}

// Climbs from the focus window towards the root. A focus of None ends the loop at once.
// PointerRoot is no real window, so XQueryTree fails on it and the answer is false.
bool X11Probe::focused(XWindowId window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(m_display, &focus, &revert);
  // The focus may sit on a child of the client window.
  for (Window w = focus; w && w != DefaultRootWindow(m_display);) {
    if (w == window) return true;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    w = parent;
  }
  return false;
}

void X11Probe::request_close(XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events it has selected.
  XSendEvent(m_display, window, False, NoEventMask, &event);
  // Sends the request out of Xlib's buffer without waiting for a reply, so the window may still
  // exist when this returns.
  XFlush(m_display);
}

void X11Probe::move_resize(XWindowId window, int x, int y, int width, int height) {
  XMoveResizeWindow(m_display, window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(m_display);
}

std::optional<std::pair<int, int>> X11Probe::position(XWindowId window) {
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translating the window's own (0, 0) gives screen coordinates even inside a frame, where the x
  // and y of the attributes would be relative to that frame.
  if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
    return std::nullopt;
  return std::pair{x, y};
}

// Climbs until the parent is the root. If a query fails on the way, the window passed in is
// returned, not an ancestor from halfway up.
XWindowId X11Probe::frame_of(XWindowId window) {
  const Window root = DefaultRootWindow(m_display);
  Window w = window;
  for (;;) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, w, &root_return, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

std::optional<Image> X11Probe::capture(XWindowId window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  XImage* shot = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!shot) return std::nullopt;
  Image image{static_cast<std::uint32_t>(attributes.width),
              static_cast<std::uint32_t>(attributes.height),
              {}};
  image.rgba.reserve(image.width * image.height * 4);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      // The shifts fit a visual with eight bits per colour and blue lowest: pixel 0x336699 becomes
      // 33 66 99. Alpha is always written as 255.
      image.rgba.insert(image.rgba.end(), {std::uint8_t((pixel & shot->red_mask) >> 16),
                                           std::uint8_t((pixel & shot->green_mask) >> 8),
                                           std::uint8_t(pixel & shot->blue_mask), 255});
    }
  }
  XDestroyImage(shot);
  return image;
}

// Made on first use and then reused. PropertyChangeMask has to be selected before server_time()
// changes a property, or no notification would arrive.
unsigned long X11Probe::own_window() {
  if (!m_own_window) {
    m_own_window =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 50, 50, 0, 0, 0);
    XSelectInput(m_display, m_own_window, PropertyChangeMask);
    XMapWindow(m_display, m_own_window);
    XSync(m_display, False);
  }
  return m_own_window;
}

void X11Probe::focus_elsewhere() {
  XSetInputFocus(m_display, own_window(), RevertToPointerRoot, CurrentTime);
  XSync(m_display, False);
}

void X11Probe::add_top_panel(int height) {
  const Window root = DefaultRootWindow(m_display);
  const int width = DisplayWidth(m_display, DefaultScreen(m_display));
  m_panel = XCreateSimpleWindow(m_display, root, 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, 0);
  // The type and the struts are set before the window is mapped, so that the window manager finds
  // them when it handles the map request.
  Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(m_display, m_panel, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
  // left, right, top, bottom; then the start and end of each edge's reserved span.
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  // With height 30 on a screen 1920 wide, the array is 0 0 30 0, 0 0, 0 0, 0 1919, 0 0: 30 pixels
  // at the top, from column 0 to 1919. It holds longs because Xlib takes format-32 data in that
  // form.
  XChangeProperty(m_display, m_panel, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
  XChangeProperty(m_display, m_panel, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
  XMapWindow(m_display, m_panel);
  XSync(m_display, False);
}

std::optional<XRectangleFacts> X11Probe::work_area() {
  Property p;
  if (!read_property(m_display, DefaultRootWindow(m_display), "_NET_WORKAREA", p) ||
      p.format != 32 || p.count < 4)
    return std::nullopt;
  // Format-32 data arrives as C longs.
  const auto* v = reinterpret_cast<const long*>(p.data);
  // The property has four values per desktop, so the first four belong to the first one.
  return XRectangleFacts{v[0], v[1], v[2], v[3]};
}

// The window is created on the first call; later calls raise and focus the same one again.
XWindowId X11Probe::cover_screen() {
  if (!m_cover) {
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes screen{};
    XGetWindowAttributes(m_display, root, &screen);
    m_cover = XCreateSimpleWindow(m_display, root, 0, 0, static_cast<unsigned>(screen.width),
                                  static_cast<unsigned>(screen.height), 0, 0, 0xffffff);
    XStoreName(m_display, m_cover, "another program");
    XMapRaised(m_display, m_cover);
    XSync(m_display, False);
  }
  // Once the window manager has mapped it: raised and given the focus, as a click on it would.
  for (int i = 0; i < 100; ++i) {
    // Polls up to 100 times with 20 ms between, about two seconds, then goes on regardless. The
    // wait matters because focusing a window that is not viewable is an X error, which
    // ignore_errors would swallow.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, m_cover, &attributes) && attributes.map_state == IsViewable)
      break;
    XSync(m_display, False);
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
  // Stacking order holds among siblings, so the frame has to be raised, not the client inside it.
  XRaiseWindow(m_display, frame_of(m_cover));
  XSetInputFocus(m_display, m_cover, RevertToPointerRoot, CurrentTime);
  XSync(m_display, False);
  return m_cover;
}

void X11Probe::minimize(XWindowId window) {
  // ICCCM 4.1.4: WM_CHANGE_STATE with IconicState, to the root window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_CHANGE_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = IconicState;
  // The window manager holds the substructure redirection on the root, so these masks bring the
  // event to it; the window meant is named inside the event.
  XSendEvent(m_display, DefaultRootWindow(m_display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(m_display);
}

// Only the outermost frames are siblings under the root, so their places in its child list are
// compared. A frame that is not in the list keeps -1 and the answer is false, as it is when both
// windows share one frame.
bool X11Probe::stacked_above(XWindowId upper, XWindowId lower) {
  const Window upper_frame = frame_of(upper);
  const Window lower_frame = frame_of(lower);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
    return false;
  // Bottom to top.
  int upper_at = -1;
  int lower_at = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == upper_frame) upper_at = static_cast<int>(i);
    if (children[i] == lower_frame) lower_at = static_cast<int>(i);
  }
  if (children) XFree(children);
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

std::string X11Probe::startup_id(XWindowId window) {
  Property p;
  if (read_property(m_display, window, "_NET_STARTUP_ID", p) && p.format == 8)
    return std::string(reinterpret_cast<char*>(p.data), p.count);
  // Else the one of its group, on the client leader (where GTK puts the id it started with).
  Property leader;
  if (!read_property(m_display, window, "WM_CLIENT_LEADER", leader) || leader.format != 32 ||
      leader.count != 1)
    return {};
  const Window leader_window = reinterpret_cast<unsigned long*>(leader.data)[0];
  Property q;
  // A leader that names the window itself was already read above, so it is not asked again.
  if (leader_window == window || !read_property(m_display, leader_window, "_NET_STARTUP_ID", q) ||
      q.format != 8)
    return {};
  return std::string(reinterpret_cast<char*>(q.data), q.count);
}

unsigned long X11Probe::server_time() {
  const Window w = own_window();
  const Atom atom = XInternAtom(m_display, "PALOMIRE_PROBE_TIME", False);
  // Replacing the value with zero bytes still raises a PropertyNotify, and that event carries the
  // server's timestamp.
  XChangeProperty(m_display, w, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(m_display, False);
  XEvent event{};
  // The change was just made and the server has answered since: its notification is here.
  for (int i = 0; i < 100; ++i) {
    if (XCheckTypedWindowEvent(m_display, w, PropertyNotify, &event)) return event.xproperty.time;
    XSync(m_display, False);
  }
  // CurrentTime is 0, so a caller can tell that no notification came.
  return CurrentTime;
}

}  // namespace palomire::testing

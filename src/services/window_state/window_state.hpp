// The remembered geometry and display state of windows, and its file form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
// A file of a few windows' states is a few hundred bytes; anything near this is not ours.
inline constexpr std::size_t kMaxWindowStateFileBytes = 1024UL * 1024;

// One window's state. Sizes and positions are physical pixels; members in file order.
struct WindowState {
  std::uint32_t width = 0;  // inner (client-area) size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer top-left corner on the screen
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the latest move: where a maximised window
  std::int32_t prev_y = 0;  // goes back to
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
  // A default entry carries nothing worth restoring.
  bool is_default() const { return *this == WindowState{}; }
};

// Key (window label, or the fixed key of the main window) to state.
using WindowStateMap = std::map<std::string, WindowState>;

// The whole file must be valid: any entry lacking a member or holding a value of the wrong type
// (or out of range) fails the lot. Unknown extra members are ignored.
Result<WindowStateMap> parse_window_states(std::string_view text);

// Indented by two spaces, ": " between name and value, no trailing newline, "{}" when empty.
std::string serialize_window_states(const WindowStateMap& states);

// Whether a corner of the rectangle at (x, y) of size (width, height) lies on one of the
// monitors, counting their left and top edges in and their right and bottom edges out.
bool lies_on_a_monitor(const WindowState& state, const std::vector<Monitor>& monitors);

// Where and how large a remembered window comes back. A file may hold any numbers, and a window
// larger than the screens makes the web engine fail on every load: the window is kept within the
// work area of the monitor that one of its corners lies on, at its position (`prev_x`, `prev_y`
// when maximised) moved in as far as needed. With no corner on a monitor the position is left to
// the system (no value) and the size fits the smallest work area; with no monitor known it is
// kept below kLargestUnknownScreen.
struct RestoredGeometry {
  std::optional<PhysicalPosition> position;
  PhysicalSize size;
};
inline constexpr PhysicalSize kLargestUnknownScreen{7680, 4320};
RestoredGeometry fit_to_work_area(const WindowState& state, const std::vector<Monitor>& monitors);

// Reads and parses the file; any failure (missing, unreadable, too large, invalid) is an error.
Result<WindowStateMap> read_window_state_file(const std::filesystem::path& path);

}  // namespace palomire

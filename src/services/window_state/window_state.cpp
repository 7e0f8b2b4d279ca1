// The window-state record, its file form and the on-screen test.
#include "services/window_state/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "base/json.hpp"

namespace palomire {
namespace {

// UTF-8 on every system, so that messages never fail to convert a user's folder name.
std::string display_path(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Gives nothing for a missing member, for a string and for a number written as a fraction, such as
// 3.0.
std::optional<std::int64_t> integer_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // Values above the signed maximum would turn negative in the cast below and might then pass a
    // caller's range check.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return it->get<std::int64_t>();
}

bool read_member(const Json& object, const char* name, std::uint32_t& out) {
  const auto value = integer_member(object, name);
  // The range is checked in 64 bits before narrowing: -1 is refused here instead of becoming
  // 4294967295.
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(*value);
  return true;
}

bool read_member(const Json& object, const char* name, std::int32_t& out) {
  const auto value = integer_member(object, name);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(*value);
  return true;
}

// Only true and false count; a 0 or 1 in the file is refused.
bool read_member(const Json& object, const char* name, bool& out) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<WindowState> state_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowState state;
  // The chain stops at the first member that fails, leaving the state half filled; it is then
  // thrown away whole.
  const bool complete =
      read_member(value, "width", state.width) && read_member(value, "height", state.height) &&
      read_member(value, "x", state.x) && read_member(value, "y", state.y) &&
      read_member(value, "prev_x", state.prev_x) && read_member(value, "prev_y", state.prev_y) &&
      read_member(value, "maximized", state.maximized) &&
      read_member(value, "visible", state.visible) &&
      read_member(value, "decorated", state.decorated) &&
      read_member(value, "fullscreen", state.fullscreen);
  if (!complete) return std::nullopt;
  return state;
}

// The names must match those in state_from_json, which requires all ten: one left out here would
// make the next read reject the whole file.
Json state_to_json(const WindowState& state) {
  Json value = Json::object();
  value["width"] = state.width;
  value["height"] = state.height;
  value["x"] = state.x;
  value["y"] = state.y;
  value["prev_x"] = state.prev_x;
  value["prev_y"] = state.prev_y;
  value["maximized"] = state.maximized;
  value["visible"] = state.visible;
  value["decorated"] = state.decorated;
  value["fullscreen"] = state.fullscreen;
  return value;
}

// Edges are summed in 64 bits, since a 32-bit position plus a 32-bit size can overflow. A monitor
// at x = 0 with width 1920 contains 1919 but not 1920.
bool monitor_contains(const Monitor& monitor, std::int64_t x, std::int64_t y) {
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  const std::int64_t right = left + monitor.size.width;
  const std::int64_t bottom = top + monitor.size.height;
  return left <= x && x < right && top <= y && y < bottom;
}

}  // namespace

Result<WindowStateMap> parse_window_states(std::string_view text) {
  auto parsed = read_json(text);
  if (!parsed) return fail("the window-state file is not JSON: " + parsed.error_text());
  if (!parsed->is_object()) return fail("the window-state file is not a JSON object");
  WindowStateMap states;
  for (const auto& [label, value] : parsed->items()) {
    auto state = state_from_json(value);
    if (!state) return fail("the window-state entry \"" + label + "\" is invalid");
    states.insert_or_assign(label, *state);
  }
  return states;
}

std::string serialize_window_states(const WindowStateMap& states) {
  Json document = Json::object();
  for (const auto& [label, state] : states) document[label] = state_to_json(state);
  return dump_json(document, 2);
}

namespace {

// The first monitor that a corner of the state's rectangle lies on, or none.
const Monitor* monitor_under(const WindowState& state, const std::vector<Monitor>& monitors) {
  // The right and bottom corners lie one past the last pixel. Only corners are tested, so a
  // rectangle that surrounds a monitor with all four corners outside it does not match that
  // monitor.
  const std::int64_t left = state.x;
  const std::int64_t top = state.y;
  const std::int64_t right = left + state.width;
  const std::int64_t bottom = top + state.height;
  const std::pair<std::int64_t, std::int64_t> corners[] = {
      {left, top}, {right, top}, {left, bottom}, {right, bottom}};
  // Monitors form the outer loop, so list order decides when corners lie on several of them. The
  // pointer returned refers into the caller's vector and lasts no longer than its elements.
  for (const Monitor& monitor : monitors) {
    for (const auto& [x, y] : corners) {
      if (monitor_contains(monitor, x, y)) return &monitor;
    }
  }
  return nullptr;
}

// Signed 64-bit fields let positions and sizes be added and subtracted without unsigned
// wrap-around.
struct Area {
  std::int64_t left, top, width, height;
};

Area work_area(const Monitor& m) {
  // A zero work width or height counts as no known work area, and the full monitor is used
  // instead.
  if (m.work_size.width == 0 || m.work_size.height == 0)
    return {m.position.x, m.position.y, m.size.width, m.size.height};
  return {m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height};
}

// The start of a span of `length` (at most `area_length`) moved into the area's span.
std::int32_t move_into(std::int64_t start, std::int64_t length, std::int64_t area_start,
                       std::int64_t area_length) {
  // std::clamp needs its lower bound not to exceed the upper, which is why callers shrink the
  // length first. With start 1800, length 800 and an area from 0 to 1920, the upper bound is 1120
  // and the result is 1120.
  return static_cast<std::int32_t>(
      std::clamp(start, area_start, area_start + area_length - length));
}

// A negative limit counts as 0, so the cast back to unsigned cannot produce a huge size.
std::uint32_t at_most(std::uint32_t value, std::int64_t limit) {
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(value, std::max<std::int64_t>(limit, 0)));
}

}  // namespace

bool lies_on_a_monitor(const WindowState& state, const std::vector<Monitor>& monitors) {
  return monitor_under(state, monitors) != nullptr;
}

RestoredGeometry fit_to_work_area(const WindowState& state, const std::vector<Monitor>& monitors) {
  RestoredGeometry out{std::nullopt, {state.width, state.height}};
  if (monitors.empty()) {
    out.size = {std::min(state.width, kLargestUnknownScreen.width),
                std::min(state.height, kLargestUnknownScreen.height)};
    return out;
  }
  const Monitor* on = monitor_under(state, monitors);
  if (!on) {
    // Each pass narrows the size further, width and height separately. Work areas of 1920x1040 and
    // 1080x1880 together limit a window to 1080x1040, which fits both.
    for (const Monitor& monitor : monitors) {
      const Area area = work_area(monitor);
      out.size = {at_most(out.size.width, area.width), at_most(out.size.height, area.height)};
    }
    return out;
  }
  const Area area = work_area(*on);
  // The size is reduced before the position is worked out, because move_into relies on a length no
  // greater than the area's.
  out.size = {at_most(state.width, area.width), at_most(state.height, area.height)};
  // The monitor was chosen by x and y, even for a maximised window. If prev_x and prev_y lie on
  // another monitor, the position is moved into the chosen one.
  const std::int64_t x = state.maximized ? state.prev_x : state.x;
  const std::int64_t y = state.maximized ? state.prev_y : state.y;
  out.position = PhysicalPosition{move_into(x, out.size.width, area.left, area.width),
                                  move_into(y, out.size.height, area.top, area.height)};
  return out;
}

Result<WindowStateMap> read_window_state_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + display_path(path));
  // Read one byte past the limit, so that a larger file is told from one of exactly that size.
  std::string content(kMaxWindowStateFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case; only the
  // bad bit means that reading went wrong.
  if (in.bad()) return fail("cannot read " + display_path(path));
  // Cut the buffer to the bytes read, or the parser would see the zero padding after the text.
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxWindowStateFileBytes)
    return fail(display_path(path) + " is larger than " + std::to_string(kMaxWindowStateFileBytes) +
                " bytes");
  return parse_window_states(content);
}

}  // namespace palomire

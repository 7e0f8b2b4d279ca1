// The page zoom levels the user steps through (Ctrl+Plus, Ctrl+Minus, Ctrl+wheel), as browsers
// offer them. Back-end neutral.
#pragma once

namespace palomire {

inline constexpr double kZoomSteps[] = {0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                        1.20, 1.33, 1.50, 1.70, 2.00, 2.40, 3.00};
inline constexpr double kDefaultZoom = 1.0;

enum class ZoomDirection { In, Out };

// The next step from `current` in `direction`; a level between steps (or outside them, as from
// a stored value) goes to the nearest step in that direction; the ends stay where they are.
double next_zoom(double current, ZoomDirection direction);

// A stored or requested level made usable: within the steps' range, the default when not a number.
double clamp_zoom(double level);

}  // namespace palomire

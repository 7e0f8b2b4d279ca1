// Zoom steps.
#include "shell/zoom_steps.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace palomire {

namespace {
// Levels read back from the engine are not exactly the steps (floating point).
constexpr double kSlack = 0.005;
}  // namespace

double next_zoom(double current, ZoomDirection direction) {
  current = clamp_zoom(current);
  if (direction == ZoomDirection::In) {
    for (double step : kZoomSteps)
      if (step > current + kSlack) return step;
    return std::end(kZoomSteps)[-1];
  }
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < current - kSlack) return *it;
  return kZoomSteps[0];
}

double clamp_zoom(double level) {
  if (!std::isfinite(level)) return kDefaultZoom;
  return std::clamp(level, kZoomSteps[0], std::end(kZoomSteps)[-1]);
}

}  // namespace palomire

// Signed-area accumulation rasteriser for quadratic outlines.
//
// Every line segment adds, to the cells of each row it crosses, the change in signed covered area
// that it causes to the right of it; a running sum along the row then gives each pixel's signed
// area exactly for the flattened polygon. Curves are flattened into chords first.
#include "app/tray/badge/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace palomire {
namespace {

struct Point {
  float x = 0;
  float y = 0;
};

class Accumulator {
 public:
  Accumulator(std::uint32_t width, std::uint32_t height)
      : m_width(width),
        m_height(height),
        m_stride(std::size_t{width} + 2),
        m_cells(m_stride * height, 0.0f) {}

  // A line in box coordinates: 0 <= x <= width, 0 <= y <= height up to rounding.
  void add_line(Point p0, Point p1) {
    if (p0.y == p1.y) return;
    float direction = 1.0f;
    if (p0.y > p1.y) {
      std::swap(p0, p1);
      direction = -1.0f;
    }
    const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
    const float right_edge = static_cast<float>(m_width);
    float x = p0.x;
    const auto first_row = static_cast<std::int64_t>(std::floor(std::max(p0.y, 0.0f)));
    if (p0.y < 0) x -= p0.y * dxdy;
    const std::int64_t end_row =
        std::min<std::int64_t>(m_height, static_cast<std::int64_t>(std::ceil(p1.y)));
    for (std::int64_t row = first_row; row < end_row; ++row) {
      const float row_top = static_cast<float>(row);
      const float dy = std::min(row_top + 1.0f, p1.y) - std::max(row_top, p0.y);
      const float x_next = x + dxdy * dy;
      const float d = dy * direction;
      // Rounding may carry x a hair outside the box; keep every write inside the row.
      const float x0 = std::clamp(std::min(x, x_next), 0.0f, right_edge);
      const float x1 = std::clamp(std::max(x, x_next), 0.0f, right_edge);
      const float x0_floor = std::floor(x0);
      const auto x0i = static_cast<std::int64_t>(x0_floor);
      const float x1_ceil = std::ceil(x1);
      const auto x1i = static_cast<std::int64_t>(x1_ceil);
      float* cells = m_cells.data() + static_cast<std::size_t>(row) * m_stride;
      if (x1i <= x0i + 1) {
        // The segment stays within one pixel column on this row.
        const float x_mid = 0.5f * (x0 + x1) - x0_floor;
        cells[x0i] += d - d * x_mid;
        cells[x0i + 1] += d * x_mid;
      } else {
        // It crosses several columns: a triangle in the first, a ramp of equal steps through the
        // middle ones, a triangle in the last.
        const float inv_width = 1.0f / (x1 - x0);
        const float x0_fraction = x0 - x0_floor;
        const float a0 = 0.5f * inv_width * (1.0f - x0_fraction) * (1.0f - x0_fraction);
        const float x1_fraction = x1 - x1_ceil + 1.0f;
        const float a_last = 0.5f * inv_width * x1_fraction * x1_fraction;
        cells[x0i] += d * a0;
        if (x1i == x0i + 2) {
          cells[x0i + 1] += d * (1.0f - a0 - a_last);
        } else {
          const float a1 = inv_width * (1.5f - x0_fraction);
          cells[x0i + 1] += d * (a1 - a0);
          for (std::int64_t column = x0i + 2; column < x1i - 1; ++column) {
            cells[column] += d * inv_width;
          }
          const float a2 = a1 + static_cast<float>(x1i - x0i - 3) * inv_width;
          cells[x1i - 1] += d * (1.0f - a2 - a_last);
        }
        cells[x1i] += d * a_last;
      }
      x = x_next;
    }
  }

  std::vector<float> coverage() const {
    std::vector<float> values(std::size_t{m_width} * m_height);
    for (std::uint32_t row = 0; row < m_height; ++row) {
      const float* cells = m_cells.data() + std::size_t{row} * m_stride;
      float* out = values.data() + std::size_t{row} * m_width;
      float sum = 0.0f;
      for (std::uint32_t column = 0; column < m_width; ++column) {
        sum += cells[column];
        out[column] = std::min(std::fabs(sum), 1.0f);
      }
    }
    return values;
  }

 private:
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::size_t m_stride;  // two spare cells per row take the writes at the right edge
  std::vector<float> m_cells;
};

// Chords per quadratic: a parabola arc of parameter length h strays at most |p0 - 2p1 + p2| h^2 / 4
// from its chord, so n = ceil(sqrt(|p0 - 2p1 + p2| / (4 tolerance))) chords keep within tolerance.
int chords_for(Point p0, Point p1, Point p2) {
  const float dx = p0.x - 2.0f * p1.x + p2.x;
  const float dy = p0.y - 2.0f * p1.y + p2.y;
  const float n = std::ceil(std::sqrt(std::hypot(dx, dy) / (4.0f * kFlatteningTolerance)));
  return static_cast<int>(std::clamp(n, 1.0f, 4096.0f));
}

}  // namespace

Coverage rasterize_outline(const Outline& outline, float scale, float origin_x, float origin_y) {
  auto place = [&](FontPoint p) {
    return Point{origin_x + static_cast<float>(p.x) * scale,
                 origin_y - static_cast<float>(p.y) * scale};
  };
  // The control points bound the curves, so their box is the outline's pixel bounding box.
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  auto extend = [&](Point p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  };
  for (const Contour& contour : outline) {
    extend(place(contour.start));
    for (const OutlineSegment& segment : contour.segments) {
      if (segment.kind == OutlineSegment::Kind::Quadratic) extend(place(segment.control));
      extend(place(segment.to));
    }
  }
  Coverage result;
  if (!(min_x <= max_x && min_y <= max_y)) return result;  // no points
  const float left = std::floor(min_x);
  const float top = std::floor(min_y);
  result.left = static_cast<std::int32_t>(left);
  result.top = static_cast<std::int32_t>(top);
  result.width = static_cast<std::uint32_t>(std::ceil(max_x) - left);
  result.height = static_cast<std::uint32_t>(std::ceil(max_y) - top);
  if (result.width == 0 || result.height == 0) {
    result.width = result.height = 0;
    return result;
  }

  Accumulator accumulator(result.width, result.height);
  auto local = [&](FontPoint p) {
    Point q = place(p);
    return Point{q.x - left, q.y - top};
  };
  for (const Contour& contour : outline) {
    Point pen = local(contour.start);
    for (const OutlineSegment& segment : contour.segments) {
      const Point to = local(segment.to);
      if (segment.kind == OutlineSegment::Kind::Line) {
        accumulator.add_line(pen, to);
      } else {
        const Point control = local(segment.control);
        const int chords = chords_for(pen, control, to);
        Point previous = pen;
        for (int i = 1; i < chords; ++i) {
          const float t = static_cast<float>(i) / static_cast<float>(chords);
          const float u = 1.0f - t;
          const Point next{u * u * pen.x + 2.0f * u * t * control.x + t * t * to.x,
                           u * u * pen.y + 2.0f * u * t * control.y + t * t * to.y};
          accumulator.add_line(previous, next);
          previous = next;
        }
        accumulator.add_line(previous, to);
      }
      pen = to;
    }
  }
  result.values = accumulator.coverage();
  return result;
}

}  // namespace palomire

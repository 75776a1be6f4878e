/*
 * Draws the default window icon in code. Each of the 32 x 32 pixels is sampled at its centre. Its
 * alpha comes from how much the rounded square covers it, and its grey from how much the zig-zag
 * mark covers it, moving the 0x17 background towards white.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pellwick::config {
namespace {

constexpr std::uint32_t kSize = 32;
constexpr double kCornerRadius = 7.0;

// Coverage (0..1) of pixel centre (x, y) by the rounded square, with a one-pixel soft edge.
double square_coverage(double x, double y) {
  const double half = kSize / 2.0;
  const double inner = half - kCornerRadius;
  // dx and dy are how far the point lies beyond the square shrunk by the corner radius; their
  // length minus the radius is a signed distance to the rounded edge. At the centre (16, 16) both
  // are 0, outside is -7 and coverage clamps to 1.
  const double dx = std::max(std::abs(x - half) - inner, 0.0);
  const double dy = std::max(std::abs(y - half) - inner, 0.0);
  const double outside = std::hypot(dx, dy) - kCornerRadius;
  return std::clamp(0.5 - outside, 0.0, 1.0);
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double vx = bx - ax;
  const double vy = by - ay;
  // t projects the point onto the segment, clamped so that points past either end measure to that
  // endpoint.
  const double t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  return std::hypot(x - (ax + t * vx), y - (ay + t * vy));
}

// The mark: a rising zig-zag line, like a small activity graph.
double mark_coverage(double x, double y) {
  constexpr double kPoints[][2] = {{8, 20}, {13, 14}, {18, 18}, {24, 11}};
  double distance = 1e9;
  for (int i = 0; i + 1 < 4; ++i) {
    distance = std::min(distance, segment_distance(x, y, kPoints[i][0], kPoints[i][1],
                                                   kPoints[i + 1][0], kPoints[i + 1][1]));
  }
  constexpr double kHalfWidth = 1.25;
  // Full coverage within 1.25 of the line, falling to zero over the next pixel; at distance 2.25
  // it is 0.5 - 0.5 = 0.
  return std::clamp(kHalfWidth + 0.5 - distance, 0.0, 1.0);
}

std::uint8_t to_byte(double value) {
  // Values are clamped before rounding, so the cast never wraps.
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

RgbaImage default_window_icon() {
  RgbaImage icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.pixels.resize(std::size_t{kSize} * kSize * 4);
  for (std::uint32_t row = 0; row < kSize; ++row) {
    for (std::uint32_t col = 0; col < kSize; ++col) {
      const double x = col + 0.5;
      const double y = row + 0.5;
      const double mark = mark_coverage(x, y);
      const double grey = 0x17 + (255.0 - 0x17) * mark;
      std::uint8_t* pixel = &icon.pixels[(std::size_t{row} * kSize + col) * 4];
      pixel[0] = pixel[1] = pixel[2] = to_byte(grey);
      pixel[3] = to_byte(255.0 * square_coverage(x, y));
    }
  }
  return icon;
}

}  // namespace pellwick::config

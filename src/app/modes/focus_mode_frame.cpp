/*
 * Turns a requested Focus Mode geometry into the physical frame to ask for. plan_focus_frame takes
 * its floor from focus_limits, scales the size, adds the decorations and falls back to centring
 * when frame_on_a_monitor refuses the result. It does not check the geometry itself:
 * focus_geometry_valid is a separate test, to be made before planning. The functions share no
 * state, so each result depends on the arguments alone.
 */
#include "app/modes/focus_mode_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvek::app {

FocusLimits focus_limits(bool active) {
  if (active) return {400, 5740, 300, 3000, 400, 300};
  // The accepted minimum and the applied floor differ in this direction: a width of 600 passes
  // focus_geometry_valid, then plan_focus_frame raises it to 800. With active set, both are 400 by
  // 300.
  return {600, 5740, 400, 3000, 800, 520};
}

bool focus_geometry_valid(const records::WindowGeometry& geometry, bool active) {
  const auto limits = focus_limits(active);
  const auto within = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (!within(geometry.width, limits.min_width, limits.max_width)) return false;
  if (!within(geometry.height, limits.min_height, limits.max_height)) return false;
  // A lone coordinate is refused because plan_focus_frame decides each axis separately and would
  // mix a given position with a computed one.
  if (geometry.position_x.has_value() != geometry.position_y.has_value()) return false;
  if (geometry.position_x) {
    if (!within(*geometry.position_x, -kMaxFocusPosition, kMaxFocusPosition)) return false;
    if (!within(*geometry.position_y, -kMaxFocusPosition, kMaxFocusPosition)) return false;
  }
  return true;
}

int round_to_pixel(double value) {
  // This must come before the clamp, which lets not-a-number through, and converting that to int
  // is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(std::clamp(rounded, lo, hi));
}

namespace {

// A negative result is the gap between the two extents. A frame at 1900 that is 800 wide, against
// a monitor at 0 that is 1920 wide, gives min(2700, 1920) - max(1900, 0) = 20, too little for
// kMonitorOverlap. The 64-bit sums cannot overflow on int input.
std::int64_t extent_overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

}  // namespace

bool frame_on_a_monitor(const ScreenRect& frame, std::span<const ScreenRect> monitors) {
  // Both overlaps must hold on the same monitor. An empty list gives false, which sends
  // plan_focus_frame to its fallback.
  return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& m) {
    return extent_overlap(frame.x, frame.width, m.x, m.width) >= kMonitorOverlap &&
           extent_overlap(frame.y, frame.height, m.y, m.height) >= kMonitorOverlap;
  });
}

ScreenRect centre_on_monitor(const ScreenRect& monitor, PixelSize outer) {
  // An outer width of 800 on a 1920 wide monitor at x 1920 leaves 1120 spare, so the frame starts
  // at 1920 + 560 = 2480.
  const auto spare_w = std::max<std::int64_t>(std::int64_t{monitor.width} - outer.width, 0);
  const auto spare_h = std::max<std::int64_t>(std::int64_t{monitor.height} - outer.height, 0);
  return {static_cast<int>(monitor.x + spare_w / 2), static_cast<int>(monitor.y + spare_h / 2), outer.width,
          outer.height};
}

Result<FramePlan> plan_focus_frame(const FrameNow& now, const records::WindowGeometry& geometry, bool active,
                                   PixelSize frame, std::span<const ScreenRect> monitors,
                                   std::optional<ScreenRect> current_monitor,
                                   std::optional<ScreenRect> primary_monitor) {
  const auto limits = focus_limits(active);
  const double width = std::max(geometry.width, static_cast<double>(limits.floor_width));
  const double height = std::max(geometry.height, static_cast<double>(limits.floor_height));
  const PixelSize inner{round_to_pixel(width * now.scale), round_to_pixel(height * now.scale)};

  // A given position is already physical and is not scaled. Otherwise half the change in size
  // moves the corner so that the centre stays: from 1200 to 800 logical at scale 2, outer_x 100
  // becomes 100 + 400 * 2 * 0.5 = 500. The decorations do not change, so they drop out of the
  // difference.
  const double x = geometry.position_x ? *geometry.position_x
                                       : now.outer_x + (now.logical_width - width) * now.scale * 0.5;
  const double y = geometry.position_y ? *geometry.position_y
                                       : now.outer_y + (now.logical_height - height) * now.scale * 0.5;
  // round_to_pixel can return the largest int, so adding the decorations needs 64 bits before the
  // clamp.
  const auto clamp_sum = [](int a, int b) {
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
  };
  const PixelSize outer{clamp_sum(inner.width, frame.width), clamp_sum(inner.height, frame.height)};
  ScreenRect placed{round_to_pixel(x), round_to_pixel(y), outer.width, outer.height};
  if (!frame_on_a_monitor(placed, monitors)) {
    // Only the position is replaced here; the size stays as computed, even when it exceeds the
    // monitor.
    const auto monitor = current_monitor ? current_monitor : primary_monitor;
    if (!monitor) return fail(std::string(kNoMonitorForFocus));
    placed = centre_on_monitor(*monitor, outer);
  }
  return FramePlan{placed, inner};
}

}  // namespace tolvek::app

/*
 * Converts between logical window coordinates and the physical positions kept in the settings, in
 * both directions. Saving reads the main window's size and position and passes them to the
 * settings store; restoring rounds a saved position, tests it against the connected monitors and
 * only then moves the window. The arithmetic saturates, so an extreme stored number ends in a
 * refused position rather than an overflow.
 */
#include "app/windows/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/modes/focus_mode.hpp"
#include "diagnostics/log.hpp"
#include "store/settings/settings_shell_updates.hpp"

namespace tolvek::app {
namespace {

// The windowing layer counts in logical pixels; stored positions and monitor rectangles are
// physical (logical times the scale factor).
MonitorRect physical(const desktop::Monitor& monitor) {
  // A scale factor below 1 counts as 1, here and in the functions below, so no size collapses to
  // zero and no division by zero can occur.
  const long long scale = std::max(1, monitor.scale_factor);
  return {monitor.position.x * scale, monitor.position.y * scale, monitor.size.width * scale,
          monitor.size.height * scale};
}

int saturate_to_int(long long value) {
  return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()));
}

// Halves away from zero; values beyond the 64-bit range saturate.
long long round_position(double value) {
  // The limit of 9.2e18 lies just inside the 64-bit range (about 9.22e18), so the cast below never
  // gets an infinite or too large value, for which it would be undefined.
  const double rounded = std::round(value);
  if (rounded >= 9.2e18) return std::numeric_limits<long long>::max();
  if (rounded <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(rounded);
}

// Length shared by two spans on one axis, zero or negative when they do not overlap. A window at x
// 1900, 800 wide, against a monitor from 0 to 1920 gives min(2700, 1920) - 1900 = 20, under the
// minimum of 64. Extents must not be negative, or the limit test in `end` could itself overflow.
long long saturating_overlap(long long a, long long a_extent, long long b, long long b_extent) {
  // Saturating: a window far outside every monitor overlaps nothing.
  const auto end = [](long long origin, long long extent) {
    return origin > std::numeric_limits<long long>::max() - extent ? std::numeric_limits<long long>::max()
                                                                  : origin + extent;
  };
  return std::min(end(a, a_extent), end(b, b_extent)) - std::max(a, b);
}

}  // namespace

std::optional<std::size_t> accepting_monitor(const std::vector<MonitorRect>& monitors, long long x, long long y,
                                             long long width, long long height) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorRect& m = monitors[i];
    if (saturating_overlap(x, width, m.x, m.width) < monitor_overlap_minimum) continue;
    if (saturating_overlap(y, height, m.y, m.height) < monitor_overlap_minimum) continue;
    // The first match in list order wins, even when a later monitor overlaps more.
    return i;
  }
  return std::nullopt;
}

Result<std::pair<double, double>> window_outer_position(desktop::Window& window) {
  const desktop::Position p = window.outer_position();
  const double scale = std::max(1, window.scale_factor());
  return std::pair<double, double>{p.x * scale, p.y * scale};
}

Result<bool> restore_window_position(desktop::Window& window, std::optional<double> position_x,
                                     std::optional<double> position_y) {
  // Both coordinates are needed; with one missing the window stays where it is and the answer is
  // false.
  if (!position_x || !position_y) return false;
  std::vector<MonitorRect> monitors;
  for (const auto& monitor : desktop::available_monitors()) monitors.push_back(physical(monitor));
  const int scale = std::max(1, window.scale_factor());
  // Just after mapping, the frame's extents may not be known yet (the window manager is still
  // reparenting): the frame is never smaller than the window inside it.
  const desktop::Size frame = window.outer_size(), inner = window.inner_size();
  const desktop::Size outer{std::max(frame.width, inner.width), std::max(frame.height, inner.height)};
  const long long x = round_position(*position_x), y = round_position(*position_y);
  // The test runs in physical pixels, so the logical size is scaled up first, widened to 64 bits
  // before the multiplication.
  if (!accepting_monitor(monitors, x, y, static_cast<long long>(outer.width) * scale,
                         static_cast<long long>(outer.height) * scale))
    return false;
  // Back to logical pixels; the integer division drops the remainder, so a stored 301 at scale 2
  // becomes 150.
  window.set_position({saturate_to_int(x / scale), saturate_to_int(y / scale)});
  return true;
}

Status save_main_window_geometry(desktop::App& app) {
  auto main = app.window("main");
  if (!main) return {};
  const bool focus = focus_mode_active().load();
  // Fullscreen and minimised frames are not the one to come back to, so nothing is saved and the
  // earlier geometry stays.
  if (main->is_fullscreen()) return {};
  if (main->is_minimized()) return {};
  // A maximised window's frame is not stored as the normal size: outside focus mode the store
  // updates itself from the window, in focus mode nothing is written.
  if (main->is_maximized()) {
    if (focus) return {};
    return store::settings_update_from_window(app);
  }
  // The windowing layer reports the inner size in logical pixels already (physical / scale).
  const desktop::Size inner = main->inner_size();
  // The units differ within one record: width and height are logical, the position is physical, as
  // restore_window_position expects it.
  auto position = TRY(window_outer_position(*main));
  records::WindowGeometry frame;
  frame.width = inner.width;
  frame.height = inner.height;
  frame.position_x = position.first;
  frame.position_y = position.second;
  return store::settings_save_workspace_geometry(app, frame, focus, false);
}

void persist_window_frame(desktop::App& app, records::WindowGeometry frame, bool focus_active, bool maximized) {
  // The frame and flags are copied into the task, but the app is captured by reference and must
  // outlive it.
  app.blocking().spawn([&app, frame, focus_active, maximized] {
    if (Status saved = store::settings_save_workspace_geometry(app, frame, focus_active, maximized); !saved)
      TOLVEK_LOG_DIAGNOSTIC("Could not save the Tolvek window frame: {}", saved.error());
  });
}

}  // namespace tolvek::app

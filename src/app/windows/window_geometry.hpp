#pragma once
// The workspace window's frame: saved into the settings at exit, a saved position put back only when
// it still lies on a connected monitor.

#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/window.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

// A saved position is accepted only when the window overlaps one monitor by at least this much on
// both axes.
inline constexpr long long monitor_overlap_minimum = 64;

struct MonitorRect {
  long long x = 0, y = 0, width = 0, height = 0;
};

Status save_main_window_geometry(desktop::App& app);
Result<std::pair<double, double>> window_outer_position(desktop::Window& window);
// Whether the window was placed.
Result<bool> restore_window_position(desktop::Window& window, std::optional<double> position_x,
                                     std::optional<double> position_y);
// The position test on its own: the monitor that accepts (x, y) for a window of the outer size.
std::optional<std::size_t> accepting_monitor(const std::vector<MonitorRect>& monitors, long long x, long long y,
                                             long long width, long long height);
// Stores a frame on the blocking pool and returns at once; failures are logged.
void persist_window_frame(desktop::App& app, records::WindowGeometry frame, bool focus_active, bool maximized);

}  // namespace tolvek::app

#pragma once
// The arithmetic of Focus Mode frames: which geometries a switch accepts, the frame a switch asks the
// window manager for, and when a frame counts as being on a monitor. No window is touched here.

#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

// Pixels on the screen (physical), x/y the top-left corner.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct PixelSize {
  int width = 0, height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Limits in logical pixels, by direction of the switch.
struct FocusLimits {
  double min_width, max_width, min_height, max_height;  // accepted geometry
  int floor_width, floor_height;                        // minimum window size, and the least size applied
};
FocusLimits focus_limits(bool active);

inline constexpr double kMaxFocusPosition = 100000.0;
// A frame is on a monitor when it overlaps it by this much both ways.
inline constexpr int kMonitorOverlap = 64;

inline constexpr std::string_view kInvalidFocusGeometry = "invalid Focus Mode window geometry";
inline constexpr std::string_view kNoMonitorForFocus = "No monitor available for Focus Mode";

// Sizes within the limits of the direction; positions both present or both absent, finite and at
// most kMaxFocusPosition away from 0.
bool focus_geometry_valid(const records::WindowGeometry& geometry, bool active);

// Rounds halves away from zero and clamps to the 32-bit range; not-a-number gives 0.
int round_to_pixel(double value);

// True when the frame overlaps one of the monitors by kMonitorOverlap pixels horizontally and
// vertically.
bool frame_on_a_monitor(const ScreenRect& frame, std::span<const ScreenRect> monitors);

// The frame of `outer` size centred on the monitor; a frame larger than the monitor starts at its
// top-left corner.
ScreenRect centre_on_monitor(const ScreenRect& monitor, PixelSize outer);

// The window as a switch finds it.
struct FrameNow {
  int outer_x = 0, outer_y = 0;                   // physical
  double logical_width = 0, logical_height = 0;  // inner area
  double scale = 1;
};

// What the frame change asks for: the outer frame and the inner area inside it, both physical.
struct FramePlan {
  ScreenRect outer;
  PixelSize inner;
  friend bool operator==(const FramePlan&, const FramePlan&) = default;
};

// The frame for `geometry`: its size (at least the floor of the direction) scaled to physical pixels,
// the window decorations (`frame` = outer minus inner size, physical) added around it, at the given
// position or around the current centre. A frame that would not be on a monitor is centred on the
// current monitor, else the primary one, else the plan fails with kNoMonitorForFocus.
Result<FramePlan> plan_focus_frame(const FrameNow& now, const records::WindowGeometry& geometry, bool active,
                                   PixelSize frame, std::span<const ScreenRect> monitors,
                                   std::optional<ScreenRect> current_monitor,
                                   std::optional<ScreenRect> primary_monitor);

}  // namespace tolvek::app

#pragma once
// Copying the whole desktop (the root window) into memory, and the monitors' rectangles.

#include <vector>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::os::capture {

inline constexpr std::string_view kNoDesktopMessage = "No desktop is available for capture";

// The root window's pixels as blue, green, red, X; through shared memory when the server offers it,
// otherwise through the connection.
Result<DesktopSnapshot> grab_desktop(XDisplay& display);

// The pixels of one area of the root window, through the connection: for a few pixels, where shared
// memory would cost more than it saves. The area must lie inside the root window.
Result<DesktopSnapshot> grab_screen_area(XDisplay& display, const ScreenRect& area);

// The monitors as the server reports them (RandR); the whole root window when it reports none.
Result<std::vector<ScreenRect>> list_monitors(XDisplay& display);

// The monitor that contains the point, else the nearest one (the first of equally near ones).
// `monitors` must not be empty.
ScreenRect monitor_at_point(const std::vector<ScreenRect>& monitors, std::int32_t x, std::int32_t y);

struct PointerPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
Result<PointerPosition> pointer_position(XDisplay& display);

// The rectangle of the monitor at the point, or under the pointer.
Result<ScreenRect> monitor_rect_at_point(XDisplay& display, std::int32_t x, std::int32_t y);
Result<ScreenRect> monitor_rect_under_cursor(XDisplay& display);

}  // namespace tolvek::os::capture

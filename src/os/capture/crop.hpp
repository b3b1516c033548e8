#pragma once
// Cutting an area out of a desktop snapshot, and blanking areas of it.

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

namespace tolvek::os::capture {

inline constexpr std::string_view kAreaOutsideDesktopMessage =
    "The selected screen area is empty or outside the desktop";

// The area as RGBA pixels with alpha 255; the area must be non-empty and inside the snapshot.
Result<CapturedImage> crop_snapshot_to_rgba(const DesktopSnapshot& snapshot, const ScreenRect& area);

// Paints the areas (clipped to the snapshot) black: where the screen may still have shown something
// that must not be read.
void blank_snapshot_areas(DesktopSnapshot& snapshot, const std::vector<ScreenRect>& areas);

}  // namespace tolvek::os::capture

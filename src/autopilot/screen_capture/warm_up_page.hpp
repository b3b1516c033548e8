#pragma once
// The page the start-up warm-up reads instead of the screen: as large as a capture of the monitor
// under the pointer, with a row of text across its whole width.

#include <cstdint>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

namespace tolvek::autopilot::screen_capture {

// The size a page gets when the display cannot say how large its monitor is: full HD.
inline constexpr std::uint32_t kWarmUpFallbackWidth = 1920;
inline constexpr std::uint32_t kWarmUpFallbackHeight = 1080;

struct WarmUpPageSize {
  std::uint32_t width = kWarmUpFallbackWidth;
  std::uint32_t height = kWarmUpFallbackHeight;
};

// The size of the monitor under the pointer, asked of the display ($DISPLAY, a connection of its
// own); full HD when there is no display or it cannot say. No pixel of the screen is read.
WarmUpPageSize warm_up_page_size();

// Dark text on white, width × height pixels: two short lines on one row, one from near the left
// edge and one up to near the right edge. The engine sees a page as large as the monitor's, and the
// two lines, far apart, make a row of text nearly as wide as the page: the recogniser reads it as one
// line of that width, so its buffers grow to what a capture of the monitor needs instead of to a few
// hundred pixels. Fails when the page cannot be drawn.
Result<os::capture::CapturedImage> warm_up_page(WarmUpPageSize size);

}  // namespace tolvek::autopilot::screen_capture

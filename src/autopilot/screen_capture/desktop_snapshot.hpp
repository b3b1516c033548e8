#pragma once
// The snapshot stage of a capture: this program's windows are hidden, the whole desktop is copied,
// and the windows are put back before anything else happens.

#include "base/result.hpp"
#include "os/capture/own_windows.hpp"
#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::autopilot::screen_capture {

using os::capture::DesktopSnapshot;

// The snapshot with every window of ours back on screen, or the stage's error. A window that could
// not be put back is tried once more at the end of the stage and logged if it is still hidden.
Result<DesktopSnapshot> take_desktop_snapshot(os::capture::XDisplay& display,
                                              const os::capture::OwnWindowTimings& timings = {});

}  // namespace tolvek::autopilot::screen_capture

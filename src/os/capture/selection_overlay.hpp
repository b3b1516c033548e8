#pragma once
// The full-screen overlay on which the user chooses the area of a capture: the frozen snapshot is
// shown over the whole desktop, a rectangle is dragged (or, picking monitors, the monitor under the
// pointer is outlined and a click takes it). Escape, the right button, a real loss of the keyboard
// focus, a lost pointer grab while dragging, the overlay being unmapped or the display configuration
// changing cancel it.
//
// The overlay is a plain X window on the calling thread's own connection, with the pointer and the
// keyboard grabbed; the toolkit is never touched.

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::os::capture {

// X11 offers no way to keep any window out of other programs' screen capture or sharing, so the
// overlay is treated as our other windows are: it works with Stealth on (with the plain arrow as
// its pointer) and is never in our own captures.
Result<ScreenRect> run_selection_overlay(XDisplay& display, const DesktopSnapshot& snapshot, bool pick_monitor,
                                         bool stealth);

// The text of the refusal to keep a window out of screen capture.
std::string capture_exclusion_unavailable_text();

}  // namespace tolvek::os::capture

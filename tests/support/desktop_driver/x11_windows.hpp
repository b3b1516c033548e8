#pragma once
// The real windows on the test's X display, seen from outside the program: which top-level windows
// the window manager manages, whether they are mapped, where they are and how large, and what the
// screen shows there. Each call opens its own connection to $DISPLAY.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/desktop_driver/pixels.hpp"

namespace tolvek::test {

struct ScreenWindow {
  unsigned long id = 0;
  std::string title;   // _NET_WM_NAME, else WM_NAME
  bool viewable = false;  // mapped, and all its ancestors mapped
  // The client area (without the window manager's frame) in root coordinates.
  int x = 0, y = 0, width = 0, height = 0;
  // The size limits the program gave the window manager (WM_NORMAL_HINTS); 0 where none is set.
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  Box box() const { return {x, y, x + width, y + height}; }
};

// The client windows the window manager lists (_NET_CLIENT_LIST), in its order.
Result<std::vector<ScreenWindow>> managed_windows();
// Waits until a managed window with exactly this title is viewable, and answers it.
Result<ScreenWindow> wait_for_viewable_window(const std::string& title, std::chrono::milliseconds timeout);
// The root window's extent: the whole screen.
Result<Box> screen_box();
// What the screen shows in the box of the root window (RGBA, alpha 255).
Result<Pixels> grab_screen(Box box);

}  // namespace tolvek::test

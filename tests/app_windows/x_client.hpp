#pragma once
// Another X client on the test's display, doing what a window manager or a user's drag does to our
// windows: asking for a new frame, and the close button's WM_DELETE_WINDOW message; and what the
// server says of a window's frame and of the keyboard focus.

namespace tolvek::test {

// XMoveResizeWindow on the window from a connection of its own; returns once the server has it.
void x_move_resize(unsigned long window, int x, int y, unsigned width, unsigned height);

// The WM_PROTOCOLS client message with WM_DELETE_WINDOW, as a window manager sends it when its close
// button is pressed.
void x_close(unsigned long window);

// The window manager's frame around the window (the child of the root that holds it), as the server
// has it: where it is on the screen and its size with the border.
struct XFrame {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool operator==(const XFrame&) const = default;
};
XFrame x_frame(unsigned long window);

// The minimum size in the window's WM_NORMAL_HINTS, as the window manager reads it; 0 x 0 without one.
struct XMinSize {
  int width = 0, height = 0;
  bool operator==(const XMinSize&) const = default;
};
XMinSize x_min_size(unsigned long window);

// True when the keyboard focus is on the window or on a window inside it.
bool x_focus_within(unsigned long window);

}  // namespace tolvek::test

#pragma once
// Another X client on the test's display, doing what a window manager or a user's drag does to our
// windows: asking for a new frame, and the close button's WM_DELETE_WINDOW message.

namespace tolvek::test {

// XMoveResizeWindow on the window from a connection of its own; returns once the server has it.
void x_move_resize(unsigned long window, int x, int y, unsigned width, unsigned height);

// The WM_PROTOCOLS client message with WM_DELETE_WINDOW, as a window manager sends it when its close
// button is pressed.
void x_close(unsigned long window);

}  // namespace tolvek::test

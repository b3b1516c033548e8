#pragma once
// Without a compositor the X server keeps nothing of a covered window: when our windows are taken off
// the screen, what they covered stays as it was until the programs beneath draw it again, which a
// busy program does late and a hung one never. The Composite extension can have the server keep every
// top-level window's contents in memory of their own (automatic redirection): drawing into a covered
// window lands there, and an area that our windows leave is drawn by the server from those contents at
// once, with what the programs beneath last drew, without asking them for anything.
//
// When it starts, the server draws every window once into its new memory: a program beneath ours is
// asked to draw the parts ours cover, and until it has, its memory holds what was on the screen there
// (ours). So the keeping starts long before a capture needs it (the capture warm-up), or during a
// capture while our windows are off the screen and what they covered has been drawn again.
//
// The server keeps the contents as long as the connection that asked for it is open: one connection
// for the rest of the process. A compositor keeps every window's contents itself: with one running
// nothing is asked of the server.

#include <chrono>
#include <optional>

#include "base/result.hpp"

namespace tolvek::os::capture {

// Starts keeping the contents of every top-level window, and of those shown later, for the rest of the
// process; again, it does nothing. True when the contents are kept (by us, now or before); false when
// the server cannot (no Composite extension, no display) or a compositor draws the screen.
bool keep_window_contents();

// Since when the server keeps the windows' contents for us; nothing when it does not.
std::optional<std::chrono::steady_clock::time_point> window_contents_kept_since();

}  // namespace tolvek::os::capture

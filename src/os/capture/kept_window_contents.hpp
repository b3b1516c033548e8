#pragma once
// Without a compositor the X server keeps nothing of a covered window: when our windows are taken off
// the screen, what they covered stays as it was until the programs beneath draw it again, which a
// busy program does late and a hung one never. The Composite extension can have the server keep every
// top-level window's contents in memory of their own (automatic redirection): drawing into a covered
// window lands there, and an area that our windows leave is drawn by the server from those contents at
// once, with what the programs beneath last drew, without asking them for anything.
//
// When it starts, the server fills each window's new memory with what the screen showed there: where
// another window (ours, often) covered it, that other window's pixels. The server never asks for those
// parts again, since from then on it believes it keeps them. So the start asks for them itself: every
// window covered anywhere is told that its covered parts need drawing (an Expose, as uncovering would
// have sent), and the keeper notes, per top-level window, which of those parts its program has not yet
// drawn. A capture waits for exactly these parts where our windows lie, and only these.
//
// The server keeps the contents as long as the connection that asked for it is open: one connection
// for the rest of the process. A compositor keeps every window's contents itself: with one running
// nothing is asked of the server.

#include <chrono>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

namespace tolvek::os::capture {

// Starts keeping the contents of every top-level window, and of those shown later, for the rest of the
// process; again, it does nothing. True when the contents are kept (by us, now or before); false when
// the server cannot (no Composite, Damage or XFixes extension, no display) or a compositor draws the
// screen.
bool keep_window_contents();

// Since when the server keeps the windows' contents for us; nothing when it does not.
std::optional<std::chrono::steady_clock::time_point> window_contents_kept_since();

// Takes note of what the programs have drawn into their windows so far. Called before a capture takes
// our windows away, while they still cover what they cover: taking them away has the server draw the
// parts they leave from the kept contents, which looks the same as a program's drawing.
void note_kept_contents_drawing();

// With our windows taken away, waits, at most `limit`, until the programs have drawn every part of
// `areas` (screen coordinates) where the contents kept for their windows may still hold what covered
// them when the keeping started, as far as those windows show there now; those parts are asked for
// once more first. Gives what was still not drawn: for each area, the smallest rectangle around it;
// nothing when all is drawn, or when nothing is kept.
std::vector<ScreenRect> wait_until_kept_contents_drawn(const std::vector<ScreenRect>& areas,
                                                       std::chrono::milliseconds limit);

}  // namespace tolvek::os::capture

#pragma once
// Keeping this program's own windows out of a desktop grab. The windows belong to the toolkit's
// main thread, so every change to them is carried there and waited for: they are made fully
// transparent when a compositor draws the screen, and otherwise the outline (bounding shape) of the
// window manager's frame around each is emptied, so that the server draws nothing of frame or
// window. They stay mapped and in place either way: the window manager never forgets them, never
// places them anew and never moves the keyboard focus (moving a frame would go through the manager,
// which keeps part of a window on the screen); afterwards each frame gets its own outline back.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/capture/repaint_watch.hpp"
#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::os::capture {

enum class HideMethod { emptied_shape, transparent };

// One rectangle of a window's outline, relative to the window.
struct ShapeRect {
  short x = 0, y = 0;
  unsigned short width = 0, height = 0;
};

struct HiddenWindow {
  void* window = nullptr;  // the toolkit's window, referenced while it is in the list
  HideMethod method = HideMethod::emptied_shape;
  double previous_opacity = 1.0;
  unsigned long client = 0;  // its X window, and the window manager's frame around it (or itself)
  unsigned long frame = 0;
  ScreenRect area;  // the frame's place on the screen
  // The frame's outline before it was emptied: none when it had none of its own (a plain rectangle).
  bool shaped = false;
  std::vector<ShapeRect> shape;
  int shape_ordering = 0;
};

namespace detail {
struct HiddenSet;
}

// One pass over the windows. Entries that could not be put back stay in the list for a later pass.
struct WindowHideState {
  std::shared_ptr<detail::HiddenSet> hidden;
  std::optional<std::string> error;
  std::size_t cloaked_count = 0;

  WindowHideState();
  ~WindowHideState();
  WindowHideState(WindowHideState&&) noexcept;
  WindowHideState& operator=(WindowHideState&&) noexcept;
  std::size_t size() const;
};

struct OwnWindowTimings {
  std::chrono::milliseconds main_thread_answer{5000};  // the main thread must take up a request in this time
  std::chrono::milliseconds unmapped{2000};            // the server must have unmapped the windows
  std::chrono::milliseconds repainted{1000};           // at most, for what was beneath to be drawn again
  // A pause after the windows are gone when nothing tells when the screen is drawn again: a
  // compositor redraws in its own time, and a server without the Damage extension reports nothing.
  std::chrono::milliseconds settle{60};
};

// Hides every visible window of the program. Without a running main loop there are no windows to
// hide. A failure is left in state.error; windows hidden until then stay in the list.
void hide_own_windows(WindowHideState& state, const OwnWindowTimings& timings = {});
// Waits until the server no longer shows the hidden windows and, with a watch started before they
// were hidden, until what they covered has been drawn again (by the server from the windows' kept
// contents, or by the programs beneath), and where those contents may still hold what covered a
// window when the keeping started, until its program has drawn that (see kept_window_contents.hpp);
// without a watch, lets the screen settle. Gives what was not drawn again in time (see
// RepaintWatch::wait_until_drawn): the screen may still show our windows there.
std::vector<ScreenRect> wait_until_hidden(XDisplay& display, const WindowHideState& state,
                                          const OwnWindowTimings& timings = {}, RepaintWatch* repaint = nullptr);
// Puts every window of the list back. Windows that no longer exist are dropped silently, as is a
// frame whose outline someone else has set in the meantime (the window manager's is the one that
// counts then); those that could not be put back stay in the list and the failure of the last of
// them is returned.
Status restore_window_capture_protection(WindowHideState& state, const OwnWindowTimings& timings = {});
// Waits (bounded) until the frames whose outline was emptied are drawn again, so that nothing of
// theirs races with what comes next. Takes the list before the restore empties it.
void wait_until_shown(XDisplay& display, const std::vector<unsigned long>& frames, std::chrono::milliseconds limit);
std::vector<unsigned long> emptied_frames(const WindowHideState& state);

}  // namespace tolvek::os::capture

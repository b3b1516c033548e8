#include "autopilot/screen_capture/desktop_snapshot.hpp"

#include <fmt/format.h>

#include <atomic>

#include "diagnostics/log.hpp"
#include "os/capture/crop.hpp"
#include "os/capture/desktop_grab.hpp"
#include "os/capture/kept_window_contents.hpp"
#include "os/capture/repaint_watch.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using namespace os::capture;

// The final pass over the windows, on every way out of the stage (an exception included).
struct FinalRestore {
  WindowHideState& state;
  const OwnWindowTimings& timings;
  ~FinalRestore() {
    try {
      if (auto restored = restore_window_capture_protection(state, timings); !restored) {
        TOLVEK_LOG_DIAGNOSTIC("Could not restore window protection after capture: {}", restored.error());
      }
    } catch (...) {
      TOLVEK_LOG_DIAGNOSTIC("Could not restore window protection after capture: an internal failure");
    }
  }
};

}  // namespace

Result<DesktopSnapshot> take_desktop_snapshot(XDisplay& display, const OwnWindowTimings& timings) {
  WindowHideState state;
  FinalRestore final_restore{state, timings};
  // From before the windows go, so that none of the drawing after their removal is missed.
  RepaintWatch repaint(display);
  note_kept_contents_drawing();
  hide_own_windows(state, timings);
  if (state.error) return fail(*state.error);
  // X11 never has a display affinity, so this would be every capture's line: once per run says it.
  static std::atomic<bool> affinity_told{false};
  if (state.cloaked_count != 0 && !affinity_told.exchange(true)) {
    diagnostics::write_standard_error_line(
        fmt::format("Display affinity refused; cloaked {} Tolvek window(s) for the snapshot", state.cloaked_count));
  }
  const auto undrawn = wait_until_hidden(display, state, timings, &repaint);
  const auto frames = emptied_frames(state);
  auto snapshot = TRY(grab_desktop(display));
  // Where nothing was drawn again in time the screen may still have shown our windows: the picture
  // holds black there rather than them.
  blank_snapshot_areas(snapshot, undrawn);
  // Once the server keeps the windows' contents, what ours leave is drawn at once. Started here when
  // the warm-up did not: now, with ours off the screen and all they covered drawn again, none of their
  // pixels can go into the contents kept for the windows beneath.
  if (undrawn.empty()) (void)keep_window_contents();
  TRY(restore_window_capture_protection(state, timings));
  wait_until_shown(display, frames, timings.unmapped);
  return snapshot;
}

}  // namespace tolvek::autopilot::screen_capture

/*
 * Turns pointer events into a selection: each point is clamped to the desktop, the rectangle to
 * show is updated, and a release may settle the result. Once a result is stored, by a finish or a
 * cancel, further events are ignored.
 */
#include "os/capture/selection_state.hpp"

#include <algorithm>

namespace tolvek::os::capture {

void finish_selection(SelectionOverlayState& state, Result<ScreenRect> result) {
  if (!state.result) state.result = std::move(result);
}

void handle_pointer(SelectionOverlayState& state, PointerEvent event, std::int32_t x, std::int32_t y,
                    const MonitorLookup& monitor_at) {
  if (state.result) return;
  x = std::clamp(x, state.bounds.left, state.bounds.right);
  y = std::clamp(y, state.bounds.top, state.bounds.bottom);
  if (event == PointerEvent::press) {
    state.dragging = true;
    state.drag_start_x = x;
    state.drag_start_y = y;
  }
  if (state.pick_monitor) {
    auto monitor = monitor_at(x, y);
    if (!monitor) {
      // A failed lookup ends the choice with its error, even on a plain move.
      finish_selection(state, fail(monitor.error()));
      return;
    }
    state.selection = *monitor;
    state.selection_visible = true;
  } else if (state.dragging) {
    // A drag from (100, 80) to (40, 200) gives left 40, top 80, right 100, bottom 200, whichever
    // corner it began at.
    state.selection = {std::min(state.drag_start_x, x), std::min(state.drag_start_y, y),
                       std::max(state.drag_start_x, x), std::max(state.drag_start_y, y)};
    state.selection_visible = true;
  } else {
    state.selection_visible = false;
  }
  // Without an earlier press a release settles nothing, even when picking monitors.
  if (event == PointerEvent::release && state.dragging) {
    if (state.pick_monitor ||
        (state.selection.width() >= kMinimumSelection && state.selection.height() >= kMinimumSelection)) {
      finish_selection(state, state.selection);
    } else {
      // Too small: the overlay stays open for another try.
      state.dragging = false;
      state.selection_visible = false;
    }
  }
}

}  // namespace tolvek::os::capture

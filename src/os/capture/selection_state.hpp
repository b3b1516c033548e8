#pragma once
// What the selection overlay decides from the pointer: a dragged rectangle or a picked monitor.

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

namespace tolvek::os::capture {

inline constexpr std::string_view kCaptureCancelledMessage = "Screen capture was cancelled";
inline constexpr std::string_view kStealthCaptureUnavailable = "STEALTH_CAPTURE_UNAVAILABLE";
// The smallest rectangle a drag selects, in both directions.
inline constexpr std::int64_t kMinimumSelection = 5;

struct SelectionOverlayState {
  std::optional<Result<ScreenRect>> result;  // empty while the user is choosing
  ScreenRect bounds;                         // the desktop the overlay covers
  bool pick_monitor = false;                 // whole monitors instead of dragged rectangles
  bool dragging = false;
  std::int32_t drag_start_x = 0;
  std::int32_t drag_start_y = 0;
  bool selection_visible = false;
  ScreenRect selection;
};

enum class PointerEvent { move, press, release };
using MonitorLookup = std::function<Result<ScreenRect>(std::int32_t x, std::int32_t y)>;

// Stores the first result; later ones are dropped.
void finish_selection(SelectionOverlayState& state, Result<ScreenRect> result);
inline void cancel_selection(SelectionOverlayState& state) {
  finish_selection(state, fail(std::string(kCaptureCancelledMessage)));
}

// One pointer event of the first button (or a move) at x, y; the point is clamped into the bounds,
// both edges included.
void handle_pointer(SelectionOverlayState& state, PointerEvent event, std::int32_t x, std::int32_t y,
                    const MonitorLookup& monitor_at);

}  // namespace tolvek::os::capture

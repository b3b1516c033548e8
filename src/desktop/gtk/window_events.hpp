#pragma once
// What a window tells its own page about itself: moves and resizes of its frame, and a close request
// that the page handles itself (it saves first, then destroys the window). Main thread only.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/window.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tolvek::desktop {

class App;

inline constexpr std::string_view window_moved_event = "window-moved";
inline constexpr std::string_view window_resized_event = "window-resized";
inline constexpr std::string_view window_close_requested_event = "window-close-requested";

// The frame last reported to the page, in physical pixels; nothing before the first report.
struct ReportedFrame {
  std::optional<Position> position;  // outer top-left corner
  std::optional<Size> size;          // inner (client) size
};

// Sends "window-moved" {x, y} and "window-resized" {width, height} to the window's page, each only
// when its value differs from the last one sent.
void report_frame_change(App& app, const std::string& label, GtkWidget* window, ReportedFrame& last);

// A close request that no close handler kept: when the window's page listens to
// "window-close-requested", the request goes to that page alone and the window stays (true).
bool offer_close_to_page(App& app, const std::string& label);

}  // namespace tolvek::desktop

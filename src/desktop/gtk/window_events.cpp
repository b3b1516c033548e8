/*
 * Reads a window's position and size from GTK, turns them into physical pixels and emits only what
 * changed since the last report. A close request goes the same way, but only when the page listens
 * for it. The caller must keep one ReportedFrame per window between calls, because the comparison
 * rests on it.
 */
#include "desktop/gtk/window_events.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <boost/json/value.hpp>

#include "desktop/app.hpp"

namespace tolvek::desktop {

void report_frame_change(App& app, const std::string& label, GtkWidget* window, ReportedFrame& last) {
  if (!window || !gtk_widget_get_realized(window)) return;
  // GTK counts in logical pixels; the page stores and compares physical ones.
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  Position position;
  gtk_window_get_position(GTK_WINDOW(window), &position.x, &position.y);
  // At scale 2, a position of (100, 50) is reported as (200, 100).
  position = {position.x * scale, position.y * scale};
  Size size;
  gtk_window_get_size(GTK_WINDOW(window), &size.width, &size.height);
  size = {size.width * scale, size.height * scale};
  // An empty optional differs from every value, so the first report sends both events.
  if (last.position != position) {
    last.position = position;
    app.emit_to(label, window_moved_event, boost::json::value{{"x", position.x}, {"y", position.y}});
  }
  if (last.size != size) {
    last.size = size;
    app.emit_to(label, window_resized_event, boost::json::value{{"width", size.width}, {"height", size.height}});
  }
}

bool offer_close_to_page(App& app, const std::string& label) {
  if (!app.listens(label, window_close_requested_event)) return false;
  app.emit_to(label, window_close_requested_event, nullptr);
  return true;
}

}  // namespace tolvek::desktop

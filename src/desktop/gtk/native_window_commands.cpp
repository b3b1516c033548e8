/*
 * Registers the window commands that need GTK or GDK directly, and answers them with JSON.
 * Commands about one window go through add_native, which finds the target window, runs the
 * operation on the main thread while the caller waits, and passes its result or error to the
 * reply. Commands about the pointer, the monitors or the list of windows are registered directly.
 * Whether a window may be maximised is kept as a marker on the GTK window itself, which the
 * toggle, the query and the window manager's functions all consult.
 */
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/executors.hpp"
#include "desktop/gtk/native_window.hpp"

namespace tolvek::desktop {
namespace {

namespace bj = boost::json;

// The marker means "not maximisable", so a window that never had it set counts as maximisable as
// long as it can be resized.
constexpr const char* maximizable_key = "tolvek-maximizable";

using NativeOperation = std::function<Result<bj::value>(CommandCall&, GtkWindow*)>;

// Runs on the main thread with the GTK window; arguments are read before, on the caller's thread.
void add_native(App& app, std::string_view name, NativeOperation operation) {
  app.add_framework_command(fmt::format("plugin:window|{}", name), [operation](CommandCall& call) {
    auto window = target_window_arg(call);
    if (!window) return call.reply.fail(window.error());
    // Capturing by reference works because this thread waits here until the operation has ended.
    // The widget is looked up inside the job, since the window may close before the main thread
    // gets to it.
    auto result = run_on_main_blocking([&]() -> Result<bj::value> {
      GtkWidget* widget = native_window(**window);
      if (!widget) return fail(fmt::format("window {} is closed", (*window)->label()));
      return operation(call, GTK_WINDOW(widget));
    });
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(*result);
  });
}

bool maximizable(GtkWindow* window) {
  return gtk_window_get_resizable(window) && !g_object_get_data(G_OBJECT(window), maximizable_key);
}

// The functions the window manager offers for the window (its title-bar buttons and menu).
void apply_functions(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realised has no GdkWindow yet, so there is nothing to set the functions
  // on.
  if (!gdk) return;
  // Without GDK_FUNC_ALL the bits list what is offered, not what is taken away. A resizable,
  // deletable window that carries the marker gets move, minimise, resize and close, but not
  // maximise.
  int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE;
  if (gtk_window_get_resizable(window)) functions |= GDK_FUNC_RESIZE;
  if (maximizable(window)) functions |= GDK_FUNC_MAXIMIZE;
  if (gtk_window_get_deletable(window)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// Gives the position in GDK's logical pixels. On false, with no display, seat or pointer, x and y
// are left as they were.
bool pointer(GdkDisplay* display, int& x, int& y) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return false;
  gdk_device_get_position(device, nullptr, &x, &y);
  return true;
}

// The pages count positions in physical pixels; GDK counts logical ones. On X11 one scale factor
// holds for the whole display.
int display_scale(GdkDisplay* display) {
  GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace

void add_native_window_commands(App& app) {
  app.add_framework_command("plugin:window|get_all_windows", [](CommandCall& call) {
    bj::array labels;
    for (const auto& label : call.app->window_labels()) labels.emplace_back(label);
    call.reply.succeed(labels);
  });
  app.add_framework_command("plugin:window|cursor_position", [](CommandCall& call) {
    auto position = run_on_main_blocking([]() -> Result<bj::value> {
      int x = 0, y = 0;
      GdkDisplay* display = gdk_display_get_default();
      if (!pointer(display, x, y)) return fail("there is no pointer device");
      // At scale 2 a pointer at logical 100, 50 is answered as 200, 100.
      const int scale = display_scale(display);
      return bj::value{{"x", x * scale}, {"y", y * scale}};
    });
    if (!position) return call.reply.fail(position.error());
    call.reply.succeed(*position);
  });
  app.add_framework_command("plugin:window|monitor_from_point", [](CommandCall& call) {
    auto x = json_arg<double>(call, call.name, "x");
    if (!x) return call.reply.fail(x.error());
    auto y = json_arg<double>(call, call.name, "y");
    if (!y) return call.reply.fail(y.error());
    // The point and the answer are physical pixels.
    for (const auto& m : available_monitors()) {
      // Positions and sizes are multiplied by the monitor's own scale, taken as at least 1 so that
      // the area never shrinks to nothing.
      const int s = std::max(1, m.scale_factor);
      const double left = m.position.x * s, top = m.position.y * s;
      // The left and top edges belong to the monitor, the right and bottom ones do not, so a point
      // on a shared border matches one monitor only. For a monitor 1920 wide at 0 with scale 1, x
      // = 1919.5 is inside and x = 1920 is not.
      if (*x >= left && *x < left + m.size.width * s && *y >= top && *y < top + m.size.height * s)
        return call.reply.succeed({{"name", m.name},
                                   {"position", {{"x", m.position.x * s}, {"y", m.position.y * s}}},
                                   {"size", {{"width", m.size.width * s}, {"height", m.size.height * s}}},
                                   {"scaleFactor", m.scale_factor}});
    }
    // A point outside every monitor is answered with null, not with an error.
    call.reply.succeed(nullptr);
  });

  add_native(app, "inner_position", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    // For a window that is not realised this is skipped, and the answer is 0, 0.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    return bj::value{{"x", x * scale}, {"y", y * scale}};
  });
  add_native(app, "internal_toggle_maximize", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    // Restoring is not subject to the maximizable test, so a window that was maximised before the
    // marker was set can still be brought back.
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else if (maximizable(window)) gtk_window_maximize(window);
    return bj::value(nullptr);
  });
  add_native(app, "is_closable", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    // gboolean is an int; without the cast the page would get the number 1 instead of true.
    return bj::value(static_cast<bool>(gtk_window_get_deletable(window)));
  });
  add_native(app, "is_enabled", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    return bj::value(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window))));
  });
  add_native(app, "is_fullscreen", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return bj::value(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  add_native(app, "is_maximizable", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    return bj::value(maximizable(window));
  });
  // Every window can be minimised: nothing here takes that function away.
  add_native(app, "is_minimizable", [](CommandCall&, GtkWindow*) -> Result<bj::value> { return bj::value(true); });
  add_native(app, "set_maximizable", [](CommandCall& call, GtkWindow* window) -> Result<bj::value> {
    auto value = TRY(json_arg<bool>(call, call.name, "value"));
    // Storing null removes the marker, so true clears it and false sets it. The pointer made from
    // 1 is only tested for being there and is not dereferenced. apply_functions reads the marker,
    // so it has to run after this.
    g_object_set_data(G_OBJECT(window), maximizable_key, value ? nullptr : GINT_TO_POINTER(1));
    apply_functions(window);
    return bj::value(nullptr);
  });
  add_native(app, "start_dragging", [](CommandCall&, GtkWindow* window) -> Result<bj::value> {
    int x = 0, y = 0;
    if (!pointer(gtk_widget_get_display(GTK_WIDGET(window)), x, y)) return fail("there is no pointer device");
    // GTK expects the pointer's root position in logical pixels, so it is not scaled here as it is
    // for cursor_position.
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return bj::value(nullptr);
  });
}

}  // namespace tolvek::desktop

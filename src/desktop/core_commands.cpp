// The framework services every application has: events between windows and the core, the windows'
// own operations, and the application's identity.
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/gtk/native_window.hpp"
#include "json/error_text.hpp"

namespace tolvek::desktop {
namespace {

// The pages count window and monitor geometry in physical pixels (logical times the scale factor),
// the units of the stored window frame and of the window events; the windowing layer counts logical.
boost::json::value size_json(Size s, int scale) { return {{"width", s.width * scale}, {"height", s.height * scale}}; }
// At scale 2 the logical point (100, 50) becomes (200, 100).
boost::json::value position_json(Position p, int scale) { return {{"x", p.x * scale}, {"y", p.y * scale}}; }
// The floor of 1 keeps logical() from dividing by zero and sizes from being multiplied down to 0.
int scale_of(Window& w) { return std::max(1, w.scale_factor()); }
// A physical coordinate in the windowing layer's logical pixels, to the nearest one.
int logical(int physical, int scale) {
  // Halves round away from zero: 801 at scale 2 is 400.5 and gives 401, and -3 gives -2. An odd
  // physical value therefore does not come back exactly, as 401 reads as 802.
  return static_cast<int>(std::lround(static_cast<double>(physical) / static_cast<double>(scale)));
}

boost::json::value monitor_json(const std::optional<Monitor>& m) {
  // No monitor is answered as JSON null, not as an error.
  if (!m) return nullptr;
  const int scale = std::max(1, m->scale_factor);
  return {{"name", m->name},
          {"position", position_json(m->position, scale)},
          {"size", size_json(m->size, scale)},
          {"scaleFactor", m->scale_factor}};
}

// A window size or position coordinate: an integer from -1000000 to 1000000.
Result<int> coordinate_arg(const CommandCall& call, std::string_view key) {
  constexpr std::string_view expected = "an integer from -1000000 to 1000000";
  // Taken as a plain JSON value so that a wrong type is reported with the range text below instead
  // of a codec's message.
  auto value = TRY(json_arg<boost::json::value>(call, call.name, key));
  // The range is tested before the cast, so narrowing to int loses nothing. A number held as a
  // double, such as 10.5, matches neither integer branch and is refused.
  if (value.is_int64() && value.get_int64() >= -1000000 && value.get_int64() <= 1000000)
    return static_cast<int>(value.get_int64());
  // Boost.JSON keeps signed and unsigned integers as separate kinds, so a small value stored as
  // unsigned needs its own test.
  if (value.is_uint64() && value.get_uint64() <= 1000000) return static_cast<int>(value.get_uint64());
  return fail(json::invalid_args(key, call.name, json::invalid_type(json::describe(value), expected)));
}

using WindowOperation = std::function<Result<boost::json::value>(CommandCall&, Window&)>;

// Registers one operation under the window prefix, so "show" is called as "plugin:window|show".
// The wrapper finds the target window, runs the operation and answers with its result; an
// operation should return its outcome and leave the reply alone, because the first answer given is
// the one that counts.
void add_window_operation(App& app, std::string_view name, WindowOperation operation) {
  app.add_framework_command(fmt::format("plugin:window|{}", name), [operation](CommandCall& call) {
    // The shared pointer held here keeps the Window object alive until the operation has returned.
    auto window = target_window_arg(call);
    if (!window) return call.reply.fail(window.error());
    auto result = operation(call, **window);
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(*result);
  });
}

// Builds an operation that decodes one required argument of type T and hands it to apply. T has to
// be named by the caller, as a lambda passed for apply does not let it be deduced.
template <typename T>
WindowOperation setter(std::string_view key, std::function<void(Window&, T)> apply) {
  // The key is copied into a string because the operation outlives this call, and a view would
  // depend on the caller's storage.
  return [key = std::string(key), apply](CommandCall& call, Window& window) -> Result<boost::json::value> {
    // Decoding comes first, so a missing or mistyped value returns the error and leaves the window
    // untouched.
    auto value = TRY(json_arg<T>(call, call.name, key));
    apply(window, std::move(value));
    return boost::json::value(nullptr);
  };
}

// Wraps a read that cannot fail by itself; the errors left are those of finding the target window.
WindowOperation query(std::function<boost::json::value(Window&)> ask) {
  return [ask](CommandCall&, Window& window) -> Result<boost::json::value> { return ask(window); };
}

// Wraps a change that takes no value, answering null once act has returned.
WindowOperation action(std::function<void(Window&)> act) {
  return [act](CommandCall&, Window& window) -> Result<boost::json::value> {
    act(window);
    return boost::json::value(nullptr);
  };
}

}  // namespace

// Registers the native window commands, then the event, identity and window commands. The handlers
// capture no App and use the one in the call, so a call that reaches them must carry it.
void add_core_framework_commands(App& app) {
  add_native_window_commands(app);
  app.add_framework_command("plugin:event|emit", [](CommandCall& call) {
    // Arguments are read in order and the first failure answers the call, so nothing is emitted
    // unless both are good.
    auto event = json_arg<std::string>(call, call.name, "event");
    if (!event) return call.reply.fail(event.error());
    auto payload = optional_arg<boost::json::value>(call, call.name, "payload");
    if (!payload) return call.reply.fail(payload.error());
    // A missing or null payload is emitted as JSON null. The source is the calling window's label,
    // or "core" when the call has none.
    call.app->emit(*event, payload->value_or(nullptr), call.window.value_or("core"));
    call.reply.succeed(nullptr);
  });
  app.add_framework_command("plugin:event|emit_to", [](CommandCall& call) {
    // Read before the event, so a call lacking both is told about the target.
    auto target = json_arg<std::string>(call, call.name, "target");
    if (!target) return call.reply.fail(target.error());
    auto event = json_arg<std::string>(call, call.name, "event");
    if (!event) return call.reply.fail(event.error());
    auto payload = optional_arg<boost::json::value>(call, call.name, "payload");
    if (!payload) return call.reply.fail(payload.error());
    call.app->emit_to(*target, *event, payload->value_or(nullptr), call.window.value_or("core"));
    // Null says that the event was handed to the App; it does not tell whether a window by that
    // name received it.
    call.reply.succeed(nullptr);
  });

  // The configuration is read at each call, not when the command is registered.
  app.add_framework_command("plugin:app|name", [](CommandCall& call) {
    call.reply.succeed(boost::json::value(call.app->context().config.product_name));
  });
  app.add_framework_command("plugin:app|version", [](CommandCall& call) {
    call.reply.succeed(boost::json::value(call.app->context().config.version));
  });
  app.add_framework_command("plugin:app|identifier", [](CommandCall& call) {
    call.reply.succeed(boost::json::value(call.app->context().config.identifier));
  });

  // These act on the window named by the optional "label" argument, or on the caller's own when
  // there is none.
  add_window_operation(app, "show", action([](Window& w) { w.show(); }));
  add_window_operation(app, "hide", action([](Window& w) { w.hide(); }));
  add_window_operation(app, "set_focus", action([](Window& w) { w.set_focus(); }));
  add_window_operation(app, "close", action([](Window& w) { w.close(); }));
  add_window_operation(app, "destroy", action([](Window& w) { w.destroy(); }));
  add_window_operation(app, "center", action([](Window& w) { w.center(); }));
  add_window_operation(app, "title", query([](Window& w) { return boost::json::value(w.title()); }));
  add_window_operation(app, "is_visible", query([](Window& w) { return boost::json::value(w.is_visible()); }));
  add_window_operation(app, "is_focused", query([](Window& w) { return boost::json::value(w.is_focused()); }));
  add_window_operation(app, "is_maximized", query([](Window& w) { return boost::json::value(w.is_maximized()); }));
  add_window_operation(app, "is_minimized", query([](Window& w) { return boost::json::value(w.is_minimized()); }));
  add_window_operation(app, "is_decorated", query([](Window& w) { return boost::json::value(w.is_decorated()); }));
  add_window_operation(app, "is_resizable", query([](Window& w) { return boost::json::value(w.is_resizable()); }));
  add_window_operation(app, "is_always_on_top",
                       query([](Window& w) { return boost::json::value(w.is_always_on_top()); }));
  // The size and the scale come from the same window, so the page gets physical pixels for the
  // monitor factor that window reports.
  add_window_operation(app, "inner_size", query([](Window& w) { return size_json(w.inner_size(), scale_of(w)); }));
  add_window_operation(app, "outer_size", query([](Window& w) { return size_json(w.outer_size(), scale_of(w)); }));
  add_window_operation(app, "outer_position",
                       query([](Window& w) { return position_json(w.outer_position(), scale_of(w)); }));
  add_window_operation(app, "scale_factor", query([](Window& w) { return boost::json::value(w.scale_factor()); }));
  add_window_operation(app, "current_monitor", query([](Window& w) { return monitor_json(w.current_monitor()); }));
  // The window is not used, yet the wrapper still has to find one: a call from outside a window
  // that gives no label fails here too.
  add_window_operation(app, "primary_monitor", query([](Window&) { return monitor_json(primary_monitor()); }));
  add_window_operation(app, "available_monitors", query([](Window&) {
                         boost::json::array out;
                         // Each monitor is converted with its own scale factor, so entries may
                         // differ in scale. With no monitors the answer is an empty array.
                         for (const auto& m : available_monitors()) out.push_back(monitor_json(m));
                         return boost::json::value(std::move(out));
                       }));
  add_window_operation(app, "theme", query([](Window& w) {
                         // Any theme other than dark is answered as "light".
                         return boost::json::value(w.theme() == Theme::dark ? "dark" : "light");
                       }));
  // The setters from here to set_resizable all take their argument under the key "value".
  add_window_operation(app, "set_title",
                       setter<std::string>("value", [](Window& w, std::string v) { w.set_title(v); }));
  add_window_operation(app, "set_always_on_top",
                       setter<bool>("value", [](Window& w, bool v) { w.set_always_on_top(v); }));
  add_window_operation(app, "set_skip_taskbar",
                       setter<bool>("value", [](Window& w, bool v) { w.set_skip_taskbar(v); }));
  add_window_operation(app, "set_decorations",
                       setter<bool>("value", [](Window& w, bool v) { w.set_decorations(v); }));
  add_window_operation(app, "set_resizable",
                       setter<bool>("value", [](Window& w, bool v) { w.set_resizable(v); }));
  // Both coordinates are read before the window is touched, so a bad height does not leave a
  // changed width. At scale 2, a width of 1600 and a height of 1001 set 800 by 501.
  add_window_operation(app, "set_size", [](CommandCall& call, Window& w) -> Result<boost::json::value> {
    auto width = TRY(coordinate_arg(call, "width"));
    auto height = TRY(coordinate_arg(call, "height"));
    const int scale = scale_of(w);
    w.set_size({logical(width, scale), logical(height, scale)});
    return boost::json::value(nullptr);
  });
  // Takes physical pixels as outer_position gives them. Negative coordinates are accepted: x =
  // -1921 at scale 2 is -960.5 and becomes -961.
  add_window_operation(app, "set_position", [](CommandCall& call, Window& w) -> Result<boost::json::value> {
    auto x = TRY(coordinate_arg(call, "x"));
    auto y = TRY(coordinate_arg(call, "y"));
    const int scale = scale_of(w);
    w.set_position({logical(x, scale), logical(y, scale)});
    return boost::json::value(nullptr);
  });
}

}  // namespace tolvek::desktop

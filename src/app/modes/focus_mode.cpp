/*
 * Moves the main window between its normal frame and the Focus Mode frame, and keeps the
 * process-wide flags for active, blur and dark. A switch validates, measures the window, hands the
 * old frame to the saver, applies the new one and only then stores the flags, because the theme
 * code reads them to decide whether dark is forced. The normal window profile at the end sets up
 * the same window but leaves these flags alone.
 */
#include "app/modes/focus_mode.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/modes/focus_mode_frame.hpp"
#include "app/modes/focus_mode_window.hpp"
#include "app/modes/stealth.hpp"
#include "app/modes/stealth_settings.hpp"
#include "app/windows/window_geometry.hpp"
#include "app/windows/window_presentation.hpp"
#include "diagnostics/log.hpp"
#include "runtime/poisonable_mutex.hpp"

namespace tolvek::app {
namespace {

struct BackdropCache {
  runtime::PoisonableMutex mutex;
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, bool, std::less<>> blurred;
};

BackdropCache& backdrop_cache() {
  // The cache is never deleted, so it remains usable while other statics are destroyed at exit.
  static auto* cache = new BackdropCache;
  return *cache;
}

void persist_frame(desktop::App& app, const records::WindowGeometry& frame, bool focus_active, bool maximized) {
  // A registered saver whose function is empty falls through to the normal one; calling an empty
  // std::function would throw.
  if (auto saver = app.managed<FocusFrameSaver>(); saver && saver->persist)
    return saver->persist(app, frame, focus_active, maximized);
  persist_window_frame(app, frame, focus_active, maximized);
}

// The native part of a switch: backdrop, then the planned frame with the direction's minimum size.
Status apply_focus_window_frame(FocusWindow& window, const FrameNow& now, const records::WindowGeometry& geometry,
                                bool active, bool blur) {
  const auto limits = focus_limits(active);
  // Blur counts only together with active, so leaving Focus Mode asks for no backdrop whatever
  // blur says.
  if (auto backdrop = set_window_backdrop(window.label(), blur && active); !backdrop) return backdrop;
  auto inner = TRY(window.inner_size());
  auto outer = TRY(window.outer_size());
  // The difference is the space taken by the window's decorations: an outer size of 820 x 560
  // around an inner 800 x 520 gives 20 x 40.
  const PixelSize frame{outer.width - inner.width, outer.height - inner.height};
  auto monitors = TRY(window.monitors());
  auto plan = TRY(plan_focus_frame(now, geometry, active, frame, monitors, window.current_monitor(),
                                   window.primary_monitor()));
  return window.place(plan, {limits.floor_width, limits.floor_height});
}

int logical_pixels(double value) { return round_to_pixel(value); }

}  // namespace

std::atomic<bool>& focus_mode_active() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& focus_mode_blur() {
  static std::atomic<bool> flag{false};
  return flag;
}
// Starts as true, so the first switch into Focus Mode forces the dark theme unless
// set_focus_mode_theme has turned it off before.
std::atomic<bool>& focus_mode_dark() {
  static std::atomic<bool> flag{true};
  return flag;
}

// All refusals, for a wrong window, an invalid geometry or full screen, come before the first
// change to the window. The frame returned is the one measured before the switch.
Result<records::WindowGeometry> set_focus_mode(desktop::App& app, FocusWindow& window, bool active,
                                               const records::WindowGeometry& geometry, bool blur) {
  if (window.label() != "main") return fail(std::string(kFocusModeMainOnly));
  if (!focus_geometry_valid(geometry, active)) return fail(std::string(kInvalidFocusGeometry));
  auto fullscreen = TRY(window.is_fullscreen());
  if (fullscreen) return fail("Exit full screen before changing Focus Mode");
  auto maximized = TRY(window.is_maximized());
  // The sizes are asked for after this, so that they describe the normal frame; was_maximized
  // carries the earlier state to the saver.
  if (maximized) TRY(window.unmaximize());
  const bool was_maximized = maximized;

  auto scale = TRY(window.scale_factor());
  auto inner = TRY(window.inner_size());
  auto position = TRY(window.outer_position());
  // Sizes become logical while the position stays in physical pixels: at scale 2, an inner size of
  // 1600 x 1040 at (100, 50) is recorded as 800 x 520 at (100, 50).
  const FrameNow now{position.x, position.y, inner.width / scale, inner.height / scale, scale};
  const records::WindowGeometry current{now.logical_width, now.logical_height, static_cast<double>(position.x),
                                        static_cast<double>(position.y)};

  const bool prev_active = focus_mode_active().load();
  const bool prev_blur = focus_mode_blur().load();
  // The frame is saved under the previous mode, not the requested one, since it belongs to the
  // mode being left.
  persist_frame(app, current, prev_active, was_maximized);

  // On failure the same function runs again with the measured frame and the old flags, which are
  // still stored unchanged. If that fails too, both messages are joined into one error.
  if (auto applied = apply_focus_window_frame(window, now, geometry, active, blur); !applied) {
    auto restored = apply_focus_window_frame(window, now, current, prev_active, prev_blur);
    if (!restored) return fail(applied.error() + "; could not restore window: " + restored.error());
    return fail(applied.error());
  }
  // The flags must be set before the theme call below, which reads them. Its own failure is
  // ignored because the frame has already changed.
  focus_mode_active().store(active);
  focus_mode_blur().store(blur);
  if (prev_active != active) (void)apply_main_window_theme_from_settings(app);

  if (!active) {
    auto settings = read_stored_settings(app);
    // The first test is for a failed read, the second for an absent settings file; in either case
    // the window stays unmaximized.
    const bool maximize_again = settings && *settings && (*settings)->prompter.workspace_maximized;
    if (maximize_again) TRY(window.maximize());
  }
  return current;
}

Status set_focus_mode_theme(desktop::App& app, std::string_view window_label, bool dark) {
  if (window_label != "main") return fail(std::string(kFocusModeMainOnly));
  // The exchange stores the wish even outside Focus Mode, where it waits for the next switch. The
  // theme is reapplied only if the value changed while Focus Mode is active.
  const bool before = focus_mode_dark().exchange(dark);
  if (before != dark && focus_mode_active().load()) return apply_main_window_theme_from_settings(app);
  return {};
}

Status set_focus_mode_appearance(FocusWindow& window, bool blur) {
  if (window.label() != "main") return fail(std::string(kFocusModeMainOnly));
  // Outside Focus Mode the request succeeds but is not remembered, because the next switch brings
  // its own blur value.
  if (!focus_mode_active().load()) return {};
  if (auto set = set_window_backdrop(window.label(), blur); !set) return set;
  focus_mode_blur().store(blur);
  return {};
}

Result<bool> fade_main_window(std::string_view window_label, std::uint32_t, bool) {
  if (window_label != "main") return fail(std::string(kFocusModeMainOnly));
  return false;
}

Status set_window_backdrop(std::string_view window_label, bool blur) {
  auto& cache = backdrop_cache();
  // A lock that cannot be taken is the one error this function returns.
  auto guard = TRY(cache.mutex.lock());
  if (auto it = cache.blurred.find(window_label); it != cache.blurred.end() && it->second == blur) return {};
  // X11 has no system backdrop: as on a system without one, the request succeeds and changes
  // nothing (and is not remembered as set).
  return {};
}

std::optional<desktop::Theme> theme_from_setting(std::string_view theme) {
  // The match is exact, so "Dark" with a capital follows the system.
  if (theme == "dark") return desktop::Theme::dark;
  if (theme == "light") return desktop::Theme::light;
  return std::nullopt;
}

Status apply_main_window_theme(desktop::App& app, std::string_view theme) {
  auto main = app.window("main");
  if (!main) return {};
  // Both flags are needed to override the setting: in Focus Mode with dark off, a "light" setting
  // still gives a light window.
  if (focus_mode_active().load() && focus_mode_dark().load()) main->set_theme(desktop::Theme::dark);
  else main->set_theme(theme_from_setting(theme));
  return {};
}

Status apply_main_window_theme_from_settings(desktop::App& app) {
  return apply_main_window_theme(app, stored_settings_or_defaults(app).application.theme);
}

Status apply_workspace_window_profile(desktop::App& app, desktop::Window& main, bool pinned, double width,
                                      double height, bool take_focus, std::optional<double> position_x,
                                      std::optional<double> position_y) {
  if (main.label() != "main") return fail(std::string(kWorkspaceGeometryMainOnly));
  if (auto keys = disable_browser_keys(main); !keys) return keys;
  if (auto backdrop = set_window_backdrop(main.label(), false); !backdrop) return backdrop;
  const auto limits = focus_limits(false);
  // A maximum left in place could cap the size set further down.
  main.set_max_size(std::nullopt);
  main.set_min_size(desktop::Size{limits.floor_width, limits.floor_height});
  // GTK windows are maximisable and minimisable unless a type hint says otherwise, and nothing here
  // gives one; the shadow is the window manager's.
  main.set_resizable(true);
  main.set_decorations(true);
  main.set_focusable(true);

  // An absent file means no Stealth, but an unreadable one ends the call here, before size and
  // position are applied.
  auto settings = TRY(read_stored_settings(app));
  const bool stealth = settings ? settings->application.stealth_mode.value_or(false) : false;
  if (auto hidden = set_window_alt_tab_hidden(main, stealth); !hidden) return hidden;

  main.set_always_on_top(pinned);
  // Each side is rounded and raised to the floor by itself: with a floor of 800 x 520, a request
  // for 640 x 700 becomes 800 x 700.
  main.set_size(desktop::Size{std::max(logical_pixels(width), limits.floor_width),
                              std::max(logical_pixels(height), limits.floor_height)});

  // An error from restoring ends the call, whereas a plain false means no position was applied and
  // the window is centred instead.
  auto placed = TRY(restore_window_position(main, position_x, position_y));
  if (!placed)
    if (auto centred = center_window_on_monitor(main); !centred) return centred;
  // Focus comes last, so a profile that failed on the way does not take it.
  if (take_focus) main.set_focus();
  return {};
}

}  // namespace tolvek::app

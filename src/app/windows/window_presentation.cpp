/*
 * Moves the workspace from cloaked to visible through three one-way flags. At launch the window is
 * shown cloaked and a timer is started; the page then presents, which opens the gate in
 * show_main_window, and reveals, which uncloaks. Reveal and the timer compete for revealed_flag,
 * and the winner uncloaks and runs the shown hook. Toggle, restore and second starts go through
 * the same gate, so they cannot bring the window forward before its page is ready or the fallback
 * has fired. Settings and About share the page handshake but use none of these flags.
 */
#include "app/windows/window_presentation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>

#include "app/modes/stealth.hpp"
#include "app/startup/startup_trace.hpp"
#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/settings_window.hpp"
#include "desktop/executors.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "runtime/guarded.hpp"
#include "runtime/timer.hpp"

namespace tolvek::app {

std::atomic<bool> presented_flag{false};
std::atomic<bool> revealed_flag{false};
std::atomic<bool> fallback_flag{false};

namespace {

bool presented_or_fell_back() { return presented_flag.load() || fallback_flag.load(); }

runtime::Locked<std::function<void()>>& shown_hook() {
  static runtime::Locked<std::function<void()>> hook;
  return hook;
}

// Whichever of reveal and fallback uncloaks the workspace runs the hook, once, after its lock.
void run_workspace_shown_hook() {
  // Swapping the hook for null under the lock makes a second run find nothing, and calling it
  // after the lock lets the hook itself call set_workspace_shown_hook without a deadlock.
  std::function<void()> hook = shown_hook().with_locked_ignoring_poison(
      [](std::function<void()>& slot) { return std::exchange(slot, nullptr); });
  if (hook) hook();
}

}  // namespace

void set_workspace_shown_hook(std::function<void()> hook) {
  shown_hook().with_locked_ignoring_poison([&hook](std::function<void()>& slot) { slot = std::move(hook); });
}

void report_launch_appearance_failure(std::string_view step, const Status& outcome) {
  if (outcome) return;
  boost::json::object fields;
  fields["step"] = step;
  diagnostics::apply_crash_scope_tags("launch_appearance", std::move(fields), false, outcome.error());
}

Status show_workspace_cloaked(desktop::App& app, const std::shared_ptr<desktop::Window>& main, bool maximize) {
  // Cloaking comes before show, or the unpainted page would be seen. If it fails, the window is
  // neither shown nor given a fallback here, and the caller gets the error.
  if (Status cloaked = set_window_cloaked(*main, true); !cloaked) return cloaked;
  // Maximising cannot fail here; the set-up stage reports the steps that can.
  if (maximize) main->maximize();
  main->show();
  // A window gone by then (the program quit early) is not kept alive for its fallback.
  runtime::run_after(app.workers().executor(), workspace_uncloak_fallback_delay,
                     [weak = std::weak_ptr<desktop::Window>(main)] {
                       if (auto window = weak.lock()) uncloak_workspace_fallback(*window);
                     });
  return {};
}

void uncloak_workspace_fallback(desktop::Window& main) {
  // Set before the revealed check, so that a page that revealed itself but never presented still
  // opens the gate of show_main_window.
  if (!presented_flag.load()) fallback_flag.store(true);
  // The exchange lets exactly one of fallback and reveal go on, even when they run on different
  // threads.
  if (revealed_flag.exchange(true)) return;
  record_startup_trace_step("workspace_uncloak_fallback");
  (void)set_window_cloaked(main, false);
  run_workspace_shown_hook();
}

Result<bool> present_workspace_webview_window(desktop::App& app, const desktop::Window& window) {
  if (window.label() != "main") return fail("only the workspace can signal its first render");
  // A repeated signal answers false and does not show or focus the window again. Setting the flag
  // first also matters for the call below, which does nothing while neither flag is set.
  if (presented_flag.exchange(true)) return false;
  record_startup_trace_step("workspace_presented");
  TRY(show_main_window(app));
  return true;
}

Status reveal_workspace_webview_window(desktop::App& app, const desktop::Window& window) {
  if (window.label() != "main") return fail("only the workspace can reveal itself");
  if (revealed_flag.exchange(true)) return {};
  record_startup_trace_step("workspace_revealed");
  auto main = app.window("main");
  if (!main) return fail(std::string(main_window_missing));
  // The outcome is kept until the hook has run, so the waiting work starts even when uncloaking
  // reports an error, which the page still receives.
  Status uncloaked = set_window_cloaked(*main, false);
  run_workspace_shown_hook();
  return uncloaked;
}

Status present_auxiliary_webview_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window) {
  if (window->label() == "settings") return present_settings_window(app, window);
  if (window->label() == "about") {
    // Cloaked before it is shown, with a fallback in case the page never calls reveal.
    cloak_with_reveal_fallback(app, window);
    return show_and_focus_window(*window);
  }
  return fail("this window cannot be presented through the ready signal");
}

Status reveal_auxiliary_webview_window(const std::shared_ptr<desktop::Window>& window) {
  if (window->label() != "about" && window->label() != "settings")
    return fail("this window cannot be revealed through the ready signal");
  return set_window_cloaked(*window, false);
}

Status show_main_window(desktop::App& app) {
  // Success rather than an error: an early request is simply dropped, and the page's own present
  // step shows the window later.
  if (!presented_or_fell_back()) return {};
  auto main = app.window("main");
  if (!main) return fail(std::string(main_window_missing));
  main->show();
  main->unminimize();
  main->set_focus();
  return {};
}

bool main_window_shown(desktop::App& app) {
  auto main = app.window("main");
  if (!main || !main->is_visible()) return false;
  return !main->is_minimized();
}

Status toggle_main_window_visibility(desktop::App& app) {
  // A minimised window counts as not shown, so toggling brings it back instead of hiding it.
  if (main_window_shown(app)) {
    auto main = app.window("main");
    if (!main) return fail(std::string(main_window_missing));
    main->hide();
    return {};
  }
  return show_main_window(app);
}

Status restore_workspace_window(desktop::App& app, std::string_view source) {
  auto main = app.window("main");
  // Without a window, show_main_window picks the answer: success before the page has presented or
  // the fallback fired, the missing-window error after that.
  if (!main) return show_main_window(app);
  // Must be read before the window is shown, since showing clears both conditions.
  const bool needs_restore = !main->is_visible() || main->is_minimized();
  if (Status shown = show_main_window(app); !shown) return shown;
  // show_main_window also succeeds when its gate is closed, so the gate is tested again: the event
  // goes out only when the window was really brought back.
  if (needs_restore && presented_or_fell_back() && app.window("main"))
    app.emit("workspace-restored", boost::json::value(source));
  return {};
}

void on_second_instance(desktop::App& app, const std::vector<std::string>&, const std::string&) {
  desktop::post_to_main([&app] {
    if (Status restored = restore_workspace_window(app, "second_launch"); !restored)
      TOLVEK_LOG_DIAGNOSTIC("Could not restore the workspace for a second launch: {}", restored.error());
  });
}

Status show_and_focus_window(desktop::Window& window) {
  window.show();
  window.set_focus();
  return {};
}

Status center_window_on_monitor(desktop::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) monitor = desktop::primary_monitor();
  // With no monitor known there is nothing to centre on; the window keeps its position and the
  // call succeeds.
  if (!monitor) return {};
  const desktop::Size outer = window.outer_size();
  // Centres along one axis: origin 1920, monitor 1920 and window 1000 give 1920 + 920 / 2 = 2380.
  // A window larger than the monitor is placed at the monitor's origin, which keeps its top left
  // corner on screen.
  const auto place = [](long long origin, long long monitor_extent, long long window_extent) {
    const long long difference = window_extent > monitor_extent ? 0 : monitor_extent - window_extent;
    const long long value = origin + difference / 2;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
  };
  window.set_position(
      {place(monitor->position.x, monitor->size.width, outer.width), place(monitor->position.y, monitor->size.height, outer.height)});
  return {};
}

}  // namespace tolvek::app

#pragma once
// The workspace window's way onto the screen: shown cloaked at start, shown by its page's present
// step, uncloaked by the reveal step (or by a fallback after 5 seconds when the page never reports),
// toggled and restored from the menu bar, the tray and a second start of the program.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/window.hpp"

namespace tolvek::app {

inline constexpr std::string_view main_window_missing = "Could not find Tolvek's main window";

// Process-wide, false at start, only ever set.
extern std::atomic<bool> presented_flag;  // the workspace's page presented once
extern std::atomic<bool> revealed_flag;   // reveal or fallback uncloaked the workspace
extern std::atomic<bool> fallback_flag;   // the fallback fired before the page presented

// Cloaks the main window, maximises it when asked (a failure is only reported), shows it and starts
// the uncloak fallback, due after workspace_uncloak_fallback_delay on the app's workers.
Status show_workspace_cloaked(desktop::App& app, const std::shared_ptr<desktop::Window>& main, bool maximize);

// Reports a failed launch step to crash reporting ("launch_appearance", field "step"); nothing on
// success.
void report_launch_appearance_failure(std::string_view step, const Status& outcome);

// What the fallback does when it is due: uncloaks a workspace that neither presented nor revealed
// itself, and lets it be shown from then on.
inline constexpr std::chrono::seconds workspace_uncloak_fallback_delay{5};
void uncloak_workspace_fallback(desktop::Window& main);

// Work that waits for the workspace to be on screen (set at start-up): run once, when the reveal or
// the fallback first uncloaks the workspace, on the thread that did it. None by default.
void set_workspace_shown_hook(std::function<void()> hook);

// The handshake of the pages. `window` is the calling window.
Result<bool> present_workspace_webview_window(desktop::App& app, const desktop::Window& window);
Status reveal_workspace_webview_window(desktop::App& app, const desktop::Window& window);
Status present_auxiliary_webview_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window);
Status reveal_auxiliary_webview_window(const std::shared_ptr<desktop::Window>& window);

// Shows, un-minimises and focuses the workspace once it presented (or the fallback fired); before
// that it succeeds without doing anything.
Status show_main_window(desktop::App& app);
// The workspace exists, is visible and is not minimised.
bool main_window_shown(desktop::App& app);
Status toggle_main_window_visibility(desktop::App& app);
// Brings the workspace back and, when it was hidden or minimised, emits "workspace-restored" with
// the source ("second_launch" or "tray").
Status restore_workspace_window(desktop::App& app, std::string_view source);

// The single-instance callback: runs on the listener's thread and schedules the restore on the main
// thread.
void on_second_instance(desktop::App& app, const std::vector<std::string>& arguments, const std::string& cwd);

// Shows a window, then focuses it.
Status show_and_focus_window(desktop::Window& window);
// Moves the window to the centre of its monitor (the primary one when it has none).
Status center_window_on_monitor(desktop::Window& window);

}  // namespace tolvek::app

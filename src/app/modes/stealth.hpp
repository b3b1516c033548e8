#pragma once
// Stealth: keeps the program's windows off the taskbar, the pager and the task switcher, and tells
// the pages what the platform can hide. It follows one stored setting, application.stealthMode; the
// core keeps no Stealth state of its own.
//
// On X11 no window can be kept out of another program's screen capture: the content-protection step
// reports that it is not available, and `app_status` answers contentProtected false. The taskbar and
// pager hints are re-sent by the window layer every time a window is mapped, because some window
// managers drop them when a window is hidden and shown again.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/window.hpp"
#include "records/app_status.hpp"
#include "records/settings.hpp"

namespace tolvek::app {

// The text of the content-protection step when Stealth asks for exclusion from capture.
inline constexpr std::string_view kCaptureExclusionUnavailable =
    "Exclusion from screen capture is not available on X11";

// How long a cloaked auxiliary window may stay invisible before it is uncloaked anyway.
inline constexpr int kRevealFallbackMs = 3000;

// application.stealthMode of the stored settings; false when the path, the file or its reading
// fails. Never fails.
bool stealth_requested_by_settings(const desktop::App& app);

// Sets the theme of every window, forces the Focus Mode theme on the workspace when Focus Mode is on,
// then brings every open window in line with application.stealthMode (capture exclusion, taskbar and
// pager hiding). Every window is visited whatever fails; the first failure is answered.
Status apply_stealth_to_windows(desktop::App& app, const records::ApplicationSettings& application);

// Takes the window off the taskbar and the pager (hidden) or gives it back.
Status set_window_alt_tab_hidden(desktop::Window& window, bool hidden);

// Switches off the browser's own accelerator keys (reload, inspector, view source) in the window's
// web view; those keys then reach neither the browser nor the page.
Status disable_browser_keys(desktop::Window& window);

// A cloaked window keeps its place, size and visibility state but its page is not seen: fully
// transparent under a compositor, otherwise mapped with its web view covered by the view's
// background colour, so that the page keeps getting animation frames. Any thread.
Status set_window_cloaked(desktop::Window& window, bool cloaked);

// Cloaks a window that is about to be shown and uncloaks it after kRevealFallbackMs at the latest (a
// timer on the app's workers). A cloak failure is logged and the window is shown uncloaked.
void cloak_with_reveal_fallback(desktop::App& app, const std::shared_ptr<desktop::Window>& window);

// The treatment of a newly built Settings or About window: browser keys off, then the taskbar state
// of the stored Stealth setting. The first failure is answered.
Status apply_new_window_stealth(const desktop::App& app, desktop::Window& window);

// What the platform offers, the answer of `app_status`: X11 cannot keep a window out of other
// programs' captures, so content protection is never claimed; there is no system backdrop.
records::AppStatusRecord app_status();

}  // namespace tolvek::app

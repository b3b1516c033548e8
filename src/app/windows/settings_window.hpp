#pragma once
// The Settings window's own presentation steps, and the Settings window made ahead of a likely
// request: hidden, its page booted (or booting) in the meantime, shown only once a request takes it.

#include <chrono>
#include <memory>
#include <mutex>

#include "base/result.hpp"
#include "desktop/window.hpp"

namespace tolvek::app {

// Held from the look-up of Settings or About until its creation has finished (two requests never
// create the same window twice, and the two windows are never created at the same time), and while
// a Settings window made ahead is dropped, until it is unregistered: a request never finds a window
// on its way out.
std::mutex& auxiliary_window_lock();

// How long a Settings window made ahead waits for a request before it is destroyed with its page.
inline constexpr std::chrono::milliseconds prepared_settings_unused_limit{60000};

// After its page's first render: cloaked (uncovered within 3 seconds), then shown and focused. A
// Settings window made ahead that no request has taken yet stays hidden: its page is marked ready,
// and the request shows it.
Status present_settings_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window);
// An open Settings window requested again.
Status show_settings_window(desktop::Window& window);

// Keeps `window`, just made hidden, as made ahead: destroyed `unused_limit` after this call (or the
// last renewal) unless a request takes it first.
void hold_prepared_settings(desktop::App& app, const std::shared_ptr<desktop::Window>& window,
                            std::chrono::milliseconds unused_limit = prepared_settings_unused_limit);
// When `window` is made ahead and not yet taken: starts its unused limit again and answers true.
bool renew_prepared_settings(desktop::App& app, const desktop::Window& window,
                             std::chrono::milliseconds unused_limit = prepared_settings_unused_limit);
// A request for Settings (at the account tab when asked) takes the window when it was made ahead:
// it hears of the account tab, and it is shown now when its page is ready, else when its page
// presents. Answers false, doing nothing, when the window was not made ahead or was already taken.
bool take_prepared_settings(desktop::App& app, const std::shared_ptr<desktop::Window>& window, bool account);
// Whether `window` is made ahead and waits for a request.
bool settings_held_for_request(desktop::App& app, const desktop::Window& window);

}  // namespace tolvek::app

#pragma once
// The cloak and the Stealth treatment of a new window as the windows need them, kept private until
// the Stealth code provides them.

#include <atomic>
#include <chrono>
#include <memory>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/window.hpp"

namespace tolvek::app::detail {

Status set_window_cloaked(desktop::Window& window, bool cloaked);
// Cloaks a window about to be shown and uncloaks it after `delay` at the latest.
void cloak_with_reveal_fallback(const std::shared_ptr<desktop::Window>& window,
                                std::chrono::milliseconds delay = std::chrono::seconds(3));
bool stealth_requested_by_settings(desktop::App& app);
// Browser keys off and the taskbar/pager entry following the Stealth flag.
Status apply_new_window_stealth(desktop::Window& window, bool stealth);

}  // namespace tolvek::app::detail

namespace tolvek::app::detail {

// Whether the workspace is in Focus Mode; set by the Focus Mode switch.
std::atomic<bool>& focus_mode_active();

}  // namespace tolvek::app::detail

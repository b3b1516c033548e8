#include "app/detail/window_stealth_access.hpp"

#include <thread>

#include "app/detail/detached_thread.hpp"
#include "app/detail/window_settings_access.hpp"
#include "app/focus_mode.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::app::detail {

Status set_window_cloaked(desktop::Window& window, bool cloaked) {
  window.set_cloaked(cloaked);
  return {};
}

void cloak_with_reveal_fallback(const std::shared_ptr<desktop::Window>& window, std::chrono::milliseconds delay) {
  if (Status cloaked = set_window_cloaked(*window, true); !cloaked) {
    TOLVEK_LOG_DIAGNOSTIC("Could not cloak {}: {}", window->label(), cloaked.error());
    return;
  }
  spawn_detached([window, delay] {
    std::this_thread::sleep_for(delay);
    (void)set_window_cloaked(*window, false);
  });
}

bool stealth_requested_by_settings(desktop::App& app) {
  return settings_or_defaults(app).application.stealth_mode.value_or(false);
}

Status apply_new_window_stealth(desktop::Window& window, bool stealth) {
  // The web views are built without developer extras and context menu, which leaves no browser
  // accelerators to switch off.
  window.set_skip_taskbar(stealth);
  return {};
}

}  // namespace tolvek::app::detail

namespace tolvek::app::detail {

// One process-wide flag: the one the Focus Mode switch sets.
std::atomic<bool>& focus_mode_active() { return app::focus_mode_active(); }

}  // namespace tolvek::app::detail

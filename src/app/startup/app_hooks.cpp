/*
 * Turns page loads, window events, settings changes and heartbeats into calls on the operations
 * that the caller passes in. An operation left empty is skipped, so a caller can supply just the
 * ones it has. Failures are logged here and not handed back to the caller. Saved and reset
 * settings take the same path through apply_appearance; a reset then goes on to the size of the
 * workspace window. The heartbeat alone touches state shared between threads, under the slot's
 * mutex.
 */
#include "app/startup/app_hooks.hpp"

#include "diagnostics/log.hpp"

namespace tolvek::app {
namespace {

// Stealth first, then the theme; the first failure is logged under the task's message and stops it.
bool apply_appearance(const WindowAppearanceOperations& ops, const records::ApplicationSettings& application,
                      bool theme_changed, const char* message) {
  if (ops.apply_stealth)
    if (auto s = ops.apply_stealth(application); !s) {
      TOLVEK_LOG_DIAGNOSTIC("{}{}", message, s.error());
      return false;
    }
  if (theme_changed && ops.refresh_auxiliary_backgrounds) {
    // Without window_theme_is_dark the backgrounds are refreshed as light.
    const bool dark = ops.window_theme_is_dark && ops.window_theme_is_dark(application.theme);
    if (auto s = ops.refresh_auxiliary_backgrounds(dark); !s) {
      TOLVEK_LOG_DIAGNOSTIC("{}{}", message, s.error());
      return false;
    }
  }
  return true;
}

}  // namespace

void record_workspace_page_load(std::string_view label, bool finished,
                                const std::function<void(const char* step)>& record_step) {
  if (label != "main" || !record_step) return;
  record_step(finished ? "workspace_page_load_finished" : "workspace_page_load_started");
}

bool handle_app_window_event(std::string_view label, WindowEvent event, bool system_dark,
                             const WindowEventOperations& ops) {
  if (label != "main") return false;
  switch (event) {
    case WindowEvent::close_requested:
      if (ops.hide_main)
        if (auto hidden = ops.hide_main(); !hidden) TOLVEK_LOG_DIAGNOSTIC("Could not hide Tolvek: {}", hidden.error());
      // True even when hiding failed or hide_main is empty: the window stays open rather than
      // being closed by the default action.
      return true;
    case WindowEvent::theme_changed: {
      if (!ops.read_settings) return false;
      auto settings = ops.read_settings();
      if (!settings) {
        TOLVEK_LOG_DIAGNOSTIC("Could not load Tolvek theme settings: {}", settings.error());
        return false;
      }
      // The inner optional is empty when there is no settings file. With "dark" or "light" stored,
      // a change of the system's theme leaves the backgrounds alone; just "system" follows it.
      if (!*settings || (*settings)->application.theme != "system" || !ops.refresh_auxiliary_backgrounds) return false;
      if (auto s = ops.refresh_auxiliary_backgrounds(system_dark); !s)
        TOLVEK_LOG_DIAGNOSTIC("Could not refresh Tolvek for the system theme: {}", s.error());
      // False after a successful refresh too, as a theme change has no default action to hold back
      // here.
      return false;
    }
  }
  return false;
}

void apply_saved_settings_on_main_thread(const WindowAppearanceOperations& ops,
                                         const records::ApplicationSettings& application, bool theme_changed) {
  apply_appearance(ops, application, theme_changed, "Could not apply saved Tolvek settings: ");
}

void apply_reset_settings_on_main_thread(const WindowAppearanceOperations& ops,
                                         const records::ApplicationSettings& application,
                                         const records::PrompterSettings& prompter, bool theme_changed) {
  constexpr const char* message = "Could not apply reset Tolvek settings: ";
  // A failed stealth or theme step ends the reset here, so the window keeps its present size and
  // place.
  if (!apply_appearance(ops, application, theme_changed, message)) return;
  if (!ops.has_main_window || !ops.has_main_window() || !ops.apply_workspace_profile) return;
  // Not pinned and without a position: the window takes the reset size, centred.
  WorkspaceProfile profile{false, prompter.workspace_width, prompter.workspace_height, false, std::nullopt,
                           std::nullopt};
  if (auto s = ops.apply_workspace_profile(profile); !s) TOLVEK_LOG_DIAGNOSTIC("{}{}", message, s.error());
}

void mark_main_thread_alive(HeartbeatSlot& slot) {
  std::lock_guard lock(slot.mutex);
  // A poisoned slot keeps its last instant, which grows older however often this runs.
  if (slot.poisoned) return;
  slot.last_alive = std::chrono::steady_clock::now();
}

}  // namespace tolvek::app

#pragma once
// The hooks the framework calls for page loads and window events, and the small tasks that other
// parts of the program hand to the main thread: applying saved or reset settings to the windows and
// the watchdog's heartbeat.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/startup/setup_stages.hpp"
#include "base/result.hpp"
#include "records/settings.hpp"

namespace tolvek::app {

// Records the workspace page's load steps; other windows' pages are ignored.
void record_workspace_page_load(std::string_view label, bool finished,
                                const std::function<void(const char* step)>& record_step);

enum class WindowEvent { close_requested, theme_changed };

struct WindowEventOperations {
  std::function<Status()> hide_main;
  // The settings file afresh: none when there is none.
  std::function<Result<std::optional<records::SettingsState>>()> read_settings;
  std::function<Status(bool dark)> refresh_auxiliary_backgrounds;
};

// Answers true when the event must be kept from its default action (the workspace is hidden, never
// closed). `system_dark` is the new system theme of a theme change.
bool handle_app_window_event(std::string_view label, WindowEvent event, bool system_dark,
                             const WindowEventOperations& ops);

// What the settings tasks apply to the windows.
struct WindowAppearanceOperations {
  std::function<Status(const records::ApplicationSettings&)> apply_stealth;
  std::function<Status(bool dark)> refresh_auxiliary_backgrounds;
  // Whether the windows are dark for a theme setting ("dark", "light", or the system's).
  std::function<bool(std::string_view theme)> window_theme_is_dark;
  // Empty when there is no main window.
  std::function<Status(const WorkspaceProfile&)> apply_workspace_profile;
  std::function<bool()> has_main_window;
};

void apply_saved_settings_on_main_thread(const WindowAppearanceOperations& ops,
                                         const records::ApplicationSettings& application, bool theme_changed);
void apply_reset_settings_on_main_thread(const WindowAppearanceOperations& ops,
                                         const records::ApplicationSettings& application,
                                         const records::PrompterSettings& prompter, bool theme_changed);

// The instant the main thread last ran a heartbeat task, shared with the watchdog thread.
struct HeartbeatSlot {
  std::mutex mutex;
  bool poisoned = false;  // a holder failed inside: the slot keeps its value
  std::optional<std::chrono::steady_clock::time_point> last_alive;
};

void mark_main_thread_alive(HeartbeatSlot& slot);

}  // namespace tolvek::app

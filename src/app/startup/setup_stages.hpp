#pragma once
// The set-up stages that turn the built application into the running workspace, once, on the main
// thread, when the event loop first reports that it is ready. The runner takes the stage operations
// as values, so that their order and failure rules do not depend on which subsystem provides them.
// An operation left empty is one whose subsystem is not built yet: its stage still records its step.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/settings.hpp"
#include "store/settings/settings_layout.hpp"

namespace tolvek::app {

// The layout version whose stored workspace width includes the open side panels.
inline constexpr std::uint8_t current_workspace_layout_version = store::kCurrentWorkspaceLayoutVersion;

// Brings the workspace layout of older settings to the current version; answers true when the stored
// version was below it (the settings must then be written back).
bool migrate_workspace_layout(records::PrompterSettings& prompter);

struct LoadedSettings {
  records::SettingsState settings;
  // Set when the file could not be read and the defaults replaced it: where the original was kept.
  std::optional<std::filesystem::path> preserved_copy;
  // With a preserved copy: why the file was refused (the reader's or the validator's message).
  std::string rejection_reason;
  // The load already brought an older workspace layout to the current version.
  bool layout_migrated = false;
};

// The frame and pin state the workspace window takes from the settings.
struct WorkspaceProfile {
  bool pinned = false;
  double width = 0;
  double height = 0;
  bool focus = false;
  std::optional<double> position_x;
  std::optional<double> position_y;
};

struct SetupOperations {
  std::function<void(const char* step)> record_step;

  std::function<void()> start_watchdog;
  std::function<Status()> setup_platform_store;
  std::function<Status()> handle_deep_link;
  std::function<void()> start_platform_initialization;
  std::function<Status()> init_performance_log;

  std::function<Result<std::filesystem::path>()> settings_path;
  std::function<Result<LoadedSettings>(const std::filesystem::path&)> load_settings;
  std::function<Status(const records::SettingsState&)> save_settings;

  // False when the application has no window "main".
  std::function<bool()> has_main_window;
  // Ends the process when the main window has no native window behind it.
  std::function<void()> ensure_main_window_or_exit;

  std::function<Status(const records::ApplicationSettings&)> apply_stealth;
  std::function<Status(const WorkspaceProfile&)> apply_workspace_profile;
  std::function<Status(bool maximized)> show_workspace_cloaked;
  // The fallback when the cloaked show fails: the window counts as revealed and is shown at once.
  std::function<void()> mark_workspace_revealed;
  std::function<Status()> maximize_workspace;
  std::function<Status()> show_workspace;

  // A failure that does not stop set-up, under the step name that tells where it happened.
  std::function<void(const char* step, const std::string& error)> report_appearance_failure;

  std::function<Status()> build_menu_bar;
  std::function<void()> start_taskbar_theme_watcher;
  std::function<void(const std::filesystem::path& preserved_copy, const std::string& reason)>
      notify_settings_restored;
};

// Runs the stages in order; a fatal failure stops them and is answered.
Status run_setup_stages(const SetupOperations& ops);

// The restored-settings notice: the log line and the dialog's title and text.
inline constexpr const char* settings_restored_log_line = "Invalid settings restored from defaults; original preserved";
inline constexpr const char* settings_restored_title = "Tolvek settings restored";
std::string settings_restored_message(const std::filesystem::path& preserved_copy);
// The log line after it that says why the file was refused.
std::string settings_rejection_reason_line(std::string_view reason);

}  // namespace tolvek::app

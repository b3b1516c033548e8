/*
 * Runs the set-up sequence over a struct of callables and decides which failures end it. Failures
 * of the store, deep links, performance log, settings, final window show or menu bar return at
 * once, while failures in the window's appearance are reported and the run goes on. The settings
 * loaded midway feed the window stages after them. Step names are recorded before the work they
 * name, so the last one tells how far a run got.
 */
#include "app/startup/setup_stages.hpp"

#include <utility>

#include "store/settings/settings_layout.hpp"

namespace tolvek::app {
namespace {

void record(const SetupOperations& ops, const char* step) {
  if (ops.record_step) ops.record_step(step);
}

// Success passes silently, and without a report operation the failure is dropped.
void report(const SetupOperations& ops, const char* step, const Status& outcome) {
  if (!outcome && ops.report_appearance_failure) ops.report_appearance_failure(step, outcome.error());
}

}  // namespace

bool migrate_workspace_layout(records::PrompterSettings& p) { return store::migrate_stored_workspace_layout(p); }

std::string settings_restored_message(const std::filesystem::path& preserved_copy) {
  return "Tolvek restored default settings because the saved settings could not be read. Your notes are "
         "unchanged. The original settings were preserved at:\n" +
         preserved_copy.string();
}

std::string settings_rejection_reason_line(std::string_view reason) {
  return "Settings were refused because: " + std::string(reason);
}

Status run_setup_stages(const SetupOperations& ops) {
  record(ops, "setup_watchdog");
  if (ops.start_watchdog) ops.start_watchdog();

  record(ops, "setup_platform_store");
  if (ops.setup_platform_store)
    if (auto s = ops.setup_platform_store(); !s) return s;

  record(ops, "setup_platform_initialize");
  if (ops.handle_deep_link)
    if (auto s = ops.handle_deep_link(); !s) return s;
  if (ops.start_platform_initialization) ops.start_platform_initialization();

  record(ops, "setup_performance_telemetry");
  if (ops.init_performance_log)
    if (auto s = ops.init_performance_log(); !s) return s;

  record(ops, "setup_settings_load");
  // An empty operation is fatal here, unlike in the stages above, because the window stages need
  // the settings.
  if (!ops.settings_path || !ops.load_settings) return fail("settings are not available in this build");
  auto path = TRY(ops.settings_path());
  auto loaded = TRY(ops.load_settings(path));
  records::SettingsState& settings = loaded.settings;
  // The load may have brought an old layout forward already, so that it could judge the result.
  const bool migrated = migrate_workspace_layout(settings.prompter) || loaded.layout_migrated;

  // The migration call stands first in the || so that it runs even when the load has set
  // layout_migrated. A layout brought forward by either one must reach the disk, and a failed save
  // ends set-up.
  if (migrated) {
    record(ops, "setup_settings_write");
    if (!ops.save_settings) return fail("settings are not available in this build");
    if (auto s = ops.save_settings(settings); !s) return s;
  }

  // An empty has_main_window counts as a missing window.
  if (!ops.has_main_window || !ops.has_main_window()) return fail("the prompter window must be configured");
  if (ops.ensure_main_window_or_exit) ops.ensure_main_window_or_exit();

  const records::PrompterSettings& prompter = settings.prompter;

  record(ops, "setup_application_settings");
  if (ops.apply_stealth) report(ops, "application_settings", ops.apply_stealth(settings.application));

  // Focus is passed as false whatever the settings hold. The maximized state is not part of the
  // profile and goes to the show stage below.
  record(ops, "setup_workspace_profile");
  if (ops.apply_workspace_profile)
    report(ops, "workspace_profile",
           ops.apply_workspace_profile(WorkspaceProfile{prompter.workspace_pinned, prompter.workspace_width,
                                                        prompter.workspace_height, false,
                                                        prompter.workspace_position_x,
                                                        prompter.workspace_position_y}));

  // A missing operation becomes a failed status, so that it takes the same fallback as a cloaked
  // show that was tried and failed.
  record(ops, "setup_workspace_cloaked_show");
  Status cloaked = ops.show_workspace_cloaked ? ops.show_workspace_cloaked(prompter.workspace_maximized)
                                              : fail("the workspace cannot be shown cloaked in this build");
  // With workspace_maximized set, the fallback calls mark, maximize, show; without it, mark and
  // show. Maximizing comes before showing so that the window appears at its final size. A failed
  // maximize is only reported, but a failed show ends set-up.
  if (!cloaked) {
    report(ops, "workspace_cloak", cloaked);
    if (ops.mark_workspace_revealed) ops.mark_workspace_revealed();
    if (prompter.workspace_maximized && ops.maximize_workspace)
      report(ops, "workspace_maximize", ops.maximize_workspace());
    if (!ops.show_workspace) return fail("the workspace window cannot be shown");
    if (auto s = ops.show_workspace(); !s) return s;
  }

  record(ops, "setup_tray");
  if (ops.build_menu_bar)
    if (auto s = ops.build_menu_bar(); !s) return s;
  if (ops.start_taskbar_theme_watcher) ops.start_taskbar_theme_watcher();
  // The notice waits until the window and menu-bar stages have passed; a fatal failure before this
  // point returns without it.
  if (loaded.preserved_copy && ops.notify_settings_restored)
    ops.notify_settings_restored(*loaded.preserved_copy, loaded.rejection_reason);

  record(ops, "setup_finished");
  return {};
}

}  // namespace tolvek::app

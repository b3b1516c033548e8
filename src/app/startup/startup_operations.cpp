/*
 * Binds the set-up runner, the run events and the settings store to the real windows, files and
 * platform services. The builder functions only fill structs with callables; the work happens when
 * the runner, an event or the store calls one. Many of these callables hold the App by reference,
 * so it must outlive the structs, window hooks and signal connections made here. The main window
 * is looked up by its label at each call instead of being kept, so a window that is gone gives an
 * error and not a stale pointer.
 */
#include "app/startup/startup_operations.hpp"

#include <gtk/gtk.h>

#include "app/modes/focus_mode.hpp"
#include "app/modes/stealth.hpp"
#include "app/startup/app_hooks.hpp"
#include "app/startup/startup_trace.hpp"
#include "app/startup/webview_runtime_check.hpp"
#include "app/telemetry/watchdog_host.hpp"
#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/menu_bar.hpp"
#include "app/windows/taskbar_theme.hpp"
#include "app/windows/window_geometry.hpp"
#include "app/windows/window_presentation.hpp"
#include "autopilot/analysis_context.hpp"
#include "base/atomic_file.hpp"
#include "context/context.hpp"
#include "desktop/plugins/dialogs.hpp"
#include "desktop/window.hpp"
#include "diagnostics/app_state.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/diagnostics_start.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "platform/deep_links.hpp"
#include "platform/platform.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store/settings/settings_file.hpp"
#include "voice/session/speech_exit.hpp"

namespace tolvek::app {
namespace {

bool system_prefers_dark() { return desktop::system_theme() == desktop::Theme::dark; }

// Built afresh for each window event. The lambdas capture only the App reference, so nothing
// carries over from one event to the next.
WindowEventOperations window_event_operations(desktop::App& app) {
  WindowEventOperations ops;
  ops.hide_main = [&app]() -> Status {
    auto main = app.window("main");
    if (!main) return fail(std::string(main_window_missing));
    main->hide();
    return {};
  };
  // The result has two layers: a failed path or read is an error, while an empty optional passes
  // through as a success without settings.
  ops.read_settings = [&app]() -> Result<std::optional<records::SettingsState>> {
    auto path = TRY(store::settings_file_path(app));
    return store::read_settings_file(path);
  };
  ops.refresh_auxiliary_backgrounds = [&app](bool dark) { return refresh_auxiliary_backgrounds(app, dark); };
  return ops;
}

// Shared by the set-up stage and the settings store's tasks, so both apply a profile in the same
// way. A missing main window is an error for the caller to judge; set-up reports it and goes on.
Status apply_profile(desktop::App& app, const WorkspaceProfile& profile) {
  auto main = app.window("main");
  if (!main) return fail(std::string(main_window_missing));
  return apply_workspace_window_profile(app, *main, profile.pinned, profile.width, profile.height, profile.focus,
                                        profile.position_x, profile.position_y);
}

// GTK callback whose data pointer is the App given to g_signal_connect. The other two arguments
// are ignored because the dark preference is read afresh, which lets one handler serve both
// watched properties.
void on_system_theme_changed(GtkSettings*, GParamSpec*, gpointer data) {
  auto& app = *static_cast<desktop::App*>(data);
  handle_app_window_event("main", WindowEvent::theme_changed, system_prefers_dark(), window_event_operations(app));
}


// What the settings store's saves and resets apply to the windows; both tasks run on the main thread.
WindowAppearanceOperations appearance_operations(desktop::App& app) {
  WindowAppearanceOperations ops;
  ops.apply_stealth = [&app](const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  ops.apply_workspace_profile = [&app](const WorkspaceProfile& profile) { return apply_profile(app, profile); };
  // Asks for the live window, unlike the set-up operation of the same name, which looks in the
  // configuration.
  ops.has_main_window = [&app] { return app.window("main") != nullptr; };
  ops.refresh_auxiliary_backgrounds = [&app](bool dark) { return refresh_auxiliary_backgrounds(app, dark); };
  ops.window_theme_is_dark = [&app](std::string_view theme) { return window_theme_is_dark(app, theme); };
  return ops;
}



// The first set-up stage: what the reports need of the running application, the installation
// identity and the watchdog thread.
void start_diagnostics(desktop::App& app) {
  diagnostics::DiagnosticsStart start;
  // A reference into start, so filling it fills start.app; it must not be used once start is moved
  // away below.
  diagnostics::DiagnosticsAppSource& source = start.app;
  // A failed path, a failed read and absent settings all become nullopt, so the caller cannot tell
  // them apart. The file is read again at each call, so a later report sees settings saved in the
  // meantime.
  source.read_settings = [&app]() -> std::optional<diagnostics::AppSettingsFacts> {
    auto path = store::settings_file_path(app);
    if (!path) return std::nullopt;
    auto settings = store::read_settings_file(*path);
    if (!settings || !*settings) return std::nullopt;
    const auto& application = (*settings)->application;
    // A stealth mode that was never set counts as off.
    return diagnostics::AppSettingsFacts{application.stealth_mode.value_or(false), application.theme,
                                         application.language};
  };
  // Reads the live flag at each call; the settings file is not consulted for it.
  source.focus_mode = [] { return focus_mode_active().load(); };
  // The start-up check has made a web view already, so the library in use is the runtime.
  source.webview_version = []() -> std::optional<std::string> { return webview_runtime_version(); };
  // The version is copied now, while the data folder below is asked for only when the callback
  // runs.
  start.version = app.context().config.version;
  start.app_data_dir = [&app] { return app.app_data_dir(); };
  start.watchdog = watchdog_host(app);
  diagnostics::start_diagnostics_watchdog(std::move(start));
}

}  // namespace

// The hooks the framework calls for the windows it creates from the configuration.
void attach_window_hooks(desktop::App& app, desktop::Window& window) {
  // The callbacks keep their own copy of the label, so they do not refer to the window object
  // after this function returns.
  const std::string label = window.label();
  // The handler's result is returned to the framework as the answer to the close request. The
  // false fills the argument that a theme change uses for the dark preference.
  window.on_close_requested([&app, label] {
    return handle_app_window_event(label, WindowEvent::close_requested, false, window_event_operations(app));
  });
  window.on_page_load([label](bool finished, const std::string&) {
    record_workspace_page_load(label, finished, record_startup_trace_step);
  });
}

// The order of the assignments does not matter; run_setup_stages fixes the order of the calls. An
// operation that returns a Status only passes its failure on, and the runner decides whether
// set-up ends.
SetupOperations setup_operations(desktop::App& app) {
  SetupOperations ops;
  ops.record_step = record_startup_trace_step;
  ops.start_watchdog = [&app] { start_diagnostics(app); };
  ops.setup_platform_store = [&app] { return platform::setup_platform_store(app); };
  ops.handle_deep_link = [&app] { return platform::handle_deep_link(app); };
  ops.start_platform_initialization = [&app] { platform::start_platform_initialization(app); };
  ops.init_performance_log = [&app]() -> Status {
    // The performance log must be registered with the App before set-up runs; otherwise this
    // operation fails, and the runner treats that as fatal.
    auto log = app.managed<autopilot::PerformanceLog>();
    if (!log) return fail("the performance log is not registered");
    const std::filesystem::path dir = TRY(app.app_data_dir());
    TRY(autopilot::init_performance_log(*log, dir));
    return {};
  };
  ops.settings_path = [&app] { return store::settings_file_path(app); };
  // Converts the store's result into the runner's own type. The braces follow the member order of
  // LoadedSettings: settings, preserved copy, rejection reason, migrated flag. A change of that
  // order must be made here too.
  ops.load_settings = [](const std::filesystem::path& path) -> Result<LoadedSettings> {
    auto loaded = TRY(store::load_settings_file(path));
    return LoadedSettings{std::move(loaded.settings), std::move(loaded.preserved_copy),
                          std::move(loaded.rejection_reason), loaded.layout_migrated};
  };
  ops.save_settings = [&app](const records::SettingsState& settings) {
    return store::save_settings_state_to_disk(app, settings);
  };
  // Configured: the configuration has the window. Whether it could be created is checked next.
  ops.has_main_window = [&app] {
    for (const auto& window : app.context().config.windows)
      if (window.label == "main") return true;
    return false;
  };
  ops.ensure_main_window_or_exit = [&app] { ensure_main_window_or_exit(app.window("main")); };
  ops.apply_stealth = [&app](const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  ops.apply_workspace_profile = [&app](const WorkspaceProfile& profile) { return apply_profile(app, profile); };
  ops.show_workspace_cloaked = [&app](bool maximized) -> Status {
    return show_workspace_cloaked(app, app.window("main"), maximized);
  };
  // The runner calls this before show_workspace, so both flags are already true when the fallback
  // shows the window. The flags do not belong to the App, so nothing is captured.
  ops.mark_workspace_revealed = [] {
    revealed_flag.store(true);
    fallback_flag.store(true);
  };
  // Success here means that the window existed and was asked to maximize, not that the desktop has
  // already done so. The same holds for the show operation below.
  ops.maximize_workspace = [&app]() -> Status {
    auto main = app.window("main");
    if (!main) return fail(std::string(main_window_missing));
    main->maximize();
    return {};
  };
  ops.show_workspace = [&app]() -> Status {
    auto main = app.window("main");
    if (!main) return fail(std::string(main_window_missing));
    main->show();
    return {};
  };
  // The runner hands over only the error text, so it is wrapped in a failure again for a function
  // that takes an outcome.
  ops.report_appearance_failure = [](const char* step, const std::string& error) {
    report_launch_appearance_failure(step, fail(error));
  };
  // Only success or failure is passed on, and a failure here ends set-up.
  ops.build_menu_bar = [&app]() -> Status {
    TRY(build_menu_bar(app));
    return {};
  };
  ops.start_taskbar_theme_watcher = [&app] { start_taskbar_theme_watcher(app); };
  ops.notify_settings_restored = [](const std::filesystem::path& preserved, const std::string& reason) {
    TOLVEK_LOG_DIAGNOSTIC(settings_restored_log_line);
    // On a line of its own, so that the notice itself stays the same text; scrubbed by the log.
    if (!reason.empty()) TOLVEK_LOG_DIAGNOSTIC(settings_rejection_reason_line(reason));
    // The log lines come first, so the restore is on record before the dialog is requested. The
    // callback is empty because the user's answer changes nothing.
    desktop::MessageDialogOptions dialog;
    dialog.title = settings_restored_title;
    dialog.message = settings_restored_message(preserved);
    desktop::show_message_dialog(dialog, [](bool) {});
  };
  return ops;
}

// Takes no App and captures none: each hook gets the App with the call. The hooks can therefore be
// made before the App exists and hold no reference to it.
std::shared_ptr<store::SettingsWindowHooks> settings_window_hooks() {
  auto hooks = std::make_shared<store::SettingsWindowHooks>();
  hooks->apply_stealth_to_windows = [](desktop::App& app, const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  // Clears the same flag that the diagnostics source reads for its focus-mode fact.
  hooks->clear_focus_mode_active = [] { focus_mode_active().store(false); };
  // The window operations are built inside the call and need to last only as long as the App
  // passed in.
  hooks->apply_saved_settings_on_main_thread = [](desktop::App& app, const records::SettingsSnapshot& snapshot,
                                                  bool theme_changed) {
    apply_saved_settings_on_main_thread(appearance_operations(app), snapshot.application, theme_changed);
  };
  // A reset also hands over the prompter settings, which a save does not.
  hooks->apply_reset_settings_on_main_thread = [](desktop::App& app, const records::SettingsSnapshot& snapshot,
                                                  bool theme_changed) {
    apply_reset_settings_on_main_thread(appearance_operations(app), snapshot.application, snapshot.prompter,
                                        theme_changed);
  };
  return hooks;
}

// The App must still exist when the exit events arrive, because saving the geometry and stopping
// the speech workers both use it. handle_run_event sets the order of the calls, not the order of
// assignment here.
RunEventOperations run_event_operations(desktop::App& app) {
  RunEventOperations ops;
  ops.record_step = record_startup_trace_step;
  ops.save_main_window_geometry = [&app] { return save_main_window_geometry(app); };
  ops.end_crash_session = diagnostics::end_crash_session;
  ops.flush_crash_reports = diagnostics::flush_crash_reports;
  ops.shutdown_speech_workers = [&app] { voice::shutdown_speech_workers(app); };
  return ops;
}

// Theme changes of the desktop reach the window-event hook of the workspace.
void watch_system_theme(desktop::App& app) {
  // GTK must be initialised with a display before this call, because gtk_settings_get_default
  // returns null without one. Either property can change whether the theme is dark, so both are
  // watched; a desktop change that alters both runs the handler twice.
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_system_theme_changed), &app);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_system_theme_changed), &app);
}

// Works on a best-effort basis: no failure in here is passed to the caller, and without a data
// folder there is nothing to do.
void remove_stale_temporaries(desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  auto removed = base::remove_temporary_files(base::posix_file_system(), *dir, true);
  // A failure is logged and the sweeps below still run, as they do not depend on this one.
  if (!removed) TOLVEK_LOG_DIAGNOSTIC("Could not remove unfinished temporary files: {}", removed.error());
  // What a kill between writing a document and saving the context that lists it left behind.
  const context::ContextRoot root{&base::posix_file_system(), *dir};
  (void)context::sweep_unlisted_documents(root);
  // Contexts no session uses: those of deleted sessions and of new-session drafts left behind.
  auto sessions = store::make_sessions_store(app);
  // Contexts are discarded only against a list of used ids that was really read. A failed read
  // must not count as an empty list, or contexts still in use could go; it is logged and nothing
  // is discarded. A successful read that yields no list also discards nothing, without a log line.
  if (auto used = store::stored_session_context_ids(*sessions); used && *used) {
    (void)context::discard_unused_project_contexts(root, **used);
  } else if (!used) {
    TOLVEK_LOG_DIAGNOSTIC("Kept the project contexts: the sessions could not be read: {}", used.error());
  }
}

}  // namespace tolvek::app

/*
 * Starts the process, builds the application and runs its event loop. The start goes in a fixed
 * order: credential removal, display check, single-instance check, stores and command handler,
 * windows, then set-up as the first task posted to the loop. The helpers above run() fill tables
 * of operations with lambdas, through which set-up, window events, run events and settings saves
 * reach the windows and files. Most of those lambdas hold a reference to the application object, a
 * local of run(), so they must not be called after it returns.
 */
#include "app/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_hooks.hpp"
#include "app/auxiliary_windows.hpp"
#include "app/command_table.hpp"
#include "app/credential_removal.hpp"
#include "app/focus_mode.hpp"
#include "app/generated_context.hpp"
#include "app/menu_bar.hpp"
#include "app/onboarding_store.hpp"
#include "app/run_events.hpp"
#include "app/setup_stages.hpp"
#include "app/startup_trace.hpp"
#include "app/stealth.hpp"
#include "app/taskbar_theme.hpp"
#include "app/webview_runtime_check.hpp"
#include "app/window_geometry.hpp"
#include "app/window_presentation.hpp"
#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop/plugins/dialogs.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "diagnostics/app_state.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/telemetry.hpp"
#include "os/credentials/credential_store.hpp"
#include "store/sessions_commands.hpp"
#include "store/settings_file.hpp"
#include "store/settings_store.hpp"

namespace tolvek::app {
namespace {

bool system_prefers_dark() {
  // Null when GTK has no default screen; the answer is then light.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  // Either sign is enough: with the preference off, a theme named "Adwaita-dark" still counts as
  // dark, while "Adwaita" does not.
  const bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
  // g_object_get hands over a copy of the string, so it is freed here; g_free accepts null.
  g_free(theme);
  return dark;
}

WindowEventOperations window_event_operations(desktop::App& app) {
  WindowEventOperations ops;
  // Closing hides the window instead of destroying it, so app.window("main") can still find it
  // later.
  ops.hide_main = [&app]() -> Status {
    auto main = app.window("main");
    if (!main) return fail("Could not find Tolvek's main window");
    main->hide();
    return {};
  };
  ops.read_settings = [&app]() -> Result<std::optional<records::SettingsState>> {
    auto path = store::settings_file_path(app);
    if (!path) return fail(path.error());
    return store::read_settings_file(*path);
  };
  ops.refresh_auxiliary_backgrounds = [&app](bool dark) { return refresh_auxiliary_backgrounds(app, dark); };
  return ops;
}

// Looks the main window up at each call rather than keeping a pointer, so a missing window gives
// an error instead of a stale access.
Status apply_profile(desktop::App& app, const WorkspaceProfile& profile) {
  auto main = app.window("main");
  if (!main) return fail(std::string(main_window_missing));
  return apply_workspace_window_profile(app, *main, profile.pinned, profile.width, profile.height, profile.focus,
                                        profile.position_x, profile.position_y);
}

// The hooks the framework calls for the windows it creates from the configuration.
void attach_window_hooks(desktop::App& app, desktop::Window& window) {
  // The label is copied into both callbacks, so neither needs the window reference after this
  // function has returned.
  const std::string label = window.label();
  window.on_close_requested([&app, label] {
    return handle_app_window_event(label, WindowEvent::close_requested, false, window_event_operations(app));
  });
  window.on_page_load([label](bool finished, const std::string&) {
    record_workspace_page_load(label, finished, record_startup_trace_step);
  });
}

void on_system_theme_changed(GtkSettings*, GParamSpec*, gpointer data) {
  auto& app = *static_cast<desktop::App*>(data);
  // The signal does not carry the new theme, so it is read again here. A change that touches both
  // watched properties calls this twice.
  handle_app_window_event("main", WindowEvent::theme_changed, system_prefers_dark(), window_event_operations(app));
}

// Each lambda is one operation that run_setup_stages can call; the order is decided there, not by
// the order of the assignments here. Operations that need the main window look it up when they are
// called, so the table can be filled whether or not that window exists.
SetupOperations setup_operations(desktop::App& app) {
  SetupOperations ops;
  ops.record_step = record_startup_trace_step;
  ops.start_watchdog = [] { diagnostics::force_diagnostics_clocks(); };
  ops.settings_path = [&app] { return store::settings_file_path(app); };
  ops.load_settings = [](const std::filesystem::path& path) -> Result<LoadedSettings> {
    auto loaded = store::load_settings_file(path);
    if (!loaded) return fail(loaded.error());
    // The preserved copy travels with the settings, so set-up can tell that a file was set aside
    // and name it to the user.
    return LoadedSettings{std::move(loaded->settings), std::move(loaded->preserved_copy)};
  };
  ops.save_settings = [&app](const records::SettingsState& settings) {
    return store::save_settings_state_to_disk(app, settings);
  };
  ops.has_main_window = [&app] { return app.window("main") != nullptr; };
  ops.ensure_main_window_or_exit = [&app] { ensure_main_window_or_exit(app.window("main")); };
  ops.apply_stealth = [&app](const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  ops.apply_workspace_profile = [&app](const WorkspaceProfile& profile) { return apply_profile(app, profile); };
  ops.show_workspace_cloaked = [&app](bool maximized) -> Status {
    return show_workspace_cloaked(app.window("main"), maximized);
  };
  ops.mark_workspace_revealed = [] {
    revealed_flag.store(true);
    fallback_flag.store(true);
  };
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
  ops.report_appearance_failure = [](const char* step, const std::string& error) {
    // The reporter takes a Status, so the text is wrapped in a failure again.
    report_launch_appearance_failure(step, fail(error));
  };
  ops.build_menu_bar = [&app]() -> Status {
    auto icon = build_menu_bar(app);
    // Set-up needs just success or failure, so the icon itself is not passed on.
    if (!icon) return fail(icon.error());
    return {};
  };
  ops.start_taskbar_theme_watcher = [&app] { start_taskbar_theme_watcher(app); };
  ops.notify_settings_restored = [](const std::filesystem::path& preserved) {
    TOLVEK_LOG_DIAGNOSTIC(settings_restored_log_line);
    desktop::MessageDialogOptions dialog;
    dialog.title = settings_restored_title;
    dialog.message = settings_restored_message(preserved);
    // The dialog is for information, so its answer is ignored. The log line above is written first
    // and does not depend on the dialog being shown.
    desktop::show_message_dialog(dialog, [](bool) {});
  };
  return ops;
}

// What the settings store's saves and resets apply to the windows; both tasks run on the main thread.
WindowAppearanceOperations appearance_operations(desktop::App& app) {
  WindowAppearanceOperations ops;
  ops.apply_stealth = [&app](const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  ops.apply_workspace_profile = [&app](const WorkspaceProfile& profile) { return apply_profile(app, profile); };
  ops.has_main_window = [&app] { return app.window("main") != nullptr; };
  ops.refresh_auxiliary_backgrounds = [&app](bool dark) { return refresh_auxiliary_backgrounds(app, dark); };
  ops.window_theme_is_dark = [&app](std::string_view theme) { return window_theme_is_dark(app, theme); };
  return ops;
}

// The settings store reaches the windows through these hooks. They receive the application as an
// argument instead of capturing it, so the object that the application manages holds no reference
// back to it.
std::shared_ptr<store::SettingsWindowHooks> settings_window_hooks() {
  auto hooks = std::make_shared<store::SettingsWindowHooks>();
  hooks->apply_stealth_to_windows = [](desktop::App& app, const records::ApplicationSettings& application) {
    return apply_stealth_to_windows(app, application);
  };
  hooks->clear_focus_mode_active = [] { focus_mode_active().store(false); };
  hooks->apply_saved_settings_on_main_thread = [](desktop::App& app, const records::SettingsSnapshot& snapshot,
                                                  bool theme_changed) {
    // A save passes on the application settings alone; a reset, below, passes the prompter's
    // settings as well.
    apply_saved_settings_on_main_thread(appearance_operations(app), snapshot.application, theme_changed);
  };
  hooks->apply_reset_settings_on_main_thread = [](desktop::App& app, const records::SettingsSnapshot& snapshot,
                                                  bool theme_changed) {
    apply_reset_settings_on_main_thread(appearance_operations(app), snapshot.application, snapshot.prompter,
                                        theme_changed);
  };
  return hooks;
}

RunEventOperations run_event_operations(desktop::App& app) {
  RunEventOperations ops;
  ops.record_step = record_startup_trace_step;
  // Used by the run events that run() raises after the loop has ended, so it relies on the main
  // window still existing then.
  ops.save_main_window_geometry = [&app] { return save_main_window_geometry(app); };
  return ops;
}

}  // namespace

int run(int argc, char** argv) {
  diagnostics::mark_process_start();
  // Only the first argument chooses a role, by exact comparison.
  if (argc > 1 && std::strcmp(argv[1], "--remove-stored-credentials") == 0) return run_credential_removal();

  // Comes after the credential removal, which therefore works without a display. gtk_init_check
  // returns false where gtk_init would end the process. It also takes GTK's own options out of
  // argv, so the arguments handed to a running instance no longer contain them.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("Tolvek needs a graphical display (X11): DISPLAY is not usable.\n", stderr);
    return 1;
  }
  // Must run on this thread, the one that later runs the event loop, and before work is posted to
  // it.
  desktop::mark_main_thread();
  // The maintenance run prints nothing; the application logs credential-store failures.
  os::set_credential_removal_reporter([](const std::string& name, const std::string& error) {
    TOLVEK_LOG_DIAGNOSTIC("Credential removal failed ({}): {}", name, error);
  });

  record_startup_trace_step("webview_runtime");
  ensure_webview_runtime();

  record_startup_trace_step("builder");
  desktop::AppOptions options;
#ifdef TOLVEK_TEST_AUTOMATION
  // WebKitWebDriver starts the program with this argument; only test builds honour it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  // Everything below refers to this object, and it is destroyed when run() returns.
  desktop::App app(create_generated_context(), options);

  // A second start hands its arguments to the running instance, which brings its workspace back.
  desktop::InstanceArgs mine{std::vector<std::string>(argv, argv + argc), {}};
  // Declared outside the check so that it lives as long as the loop, and after the application so
  // that it is released first: its callback refers to the application.
  std::shared_ptr<desktop::InstanceServer> instance_server;
  if (auto dir = desktop::instance_dir(app.context().config.identifier); dir) {
    auto role = desktop::acquire_single_instance(*dir, mine, [&app](desktop::InstanceArgs second) {
      on_second_instance(app, second.args, second.cwd);
    });
    // A second start ends here with code 0, before it has created stores or windows. A check that
    // fails is printed and does not stop the start.
    if (role && !role->primary()) return 0;
    if (role) instance_server = role->server;
    else std::fprintf(stderr, "Single-instance check failed, starting anyway: %s\n", role.error().c_str());
  } else {
    std::fprintf(stderr, "Single-instance check failed, starting anyway: %s\n", dir.error().c_str());
  }

  desktop::add_core_framework_commands(app);
  if (auto plugins = desktop::add_framework_plugins(app); !plugins) {
    std::fprintf(stderr, "error while running Tolvek: %s\n", plugins.error().c_str());
    return 1;
  }
  // The managed stores, each created just before it is registered.
  app.manage(store::make_sessions_store(app));
  app.manage(std::make_shared<store::SettingsStore>());
  app.manage(settings_window_hooks());
  // The completion command and update_onboarding_progress look this store up on the application
  // and fail without it.
  app.manage(std::make_shared<OnboardingStore>());
  // Set before the windows are created, because a page may send commands as soon as it loads.
  app.set_command_handler([&app](desktop::CommandCall&& call) {
    return desktop::dispatch_ipc_command(program_commands(), app.workers(), std::move(call));
  });

  // Building the application creates the windows of the configuration; the workspace stays hidden
  // until set-up has prepared it.
  for (const auto& window_config : app.context().config.windows) {
    if (!window_config.create) continue;
    auto window = app.create_window(window_config);
    if (!window) {
      record_webview_error(window.error());
      // A failed main window does not end the loop, so the remaining windows are still created; a
      // failure of another window ends the program with code 1.
      if (window_config.label == "main") continue;  // set-up reports the missing main window
      std::fprintf(stderr, "error while running Tolvek: %s\n", window.error().c_str());
      return 1;
    }
    attach_window_hooks(app, **window);
  }
  // Either property can change the result of system_prefers_dark, so both are watched. The handler
  // receives the address of the application, which stays valid while the loop runs.
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_system_theme_changed), &app);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_system_theme_changed), &app);

  record_startup_trace_step("crash_reporter");

  // Set-up runs once the event loop is running, before anything else sees it ready.
  desktop::post_to_main([&app] {
    // The ready event follows in the same task, so it is raised after set-up has succeeded and not
    // at all when it fails.
    if (auto set_up = run_setup_stages(setup_operations(app)); !set_up) {
      std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
      std::fflush(stderr);
      // Ends the process from inside the loop without destructors or exit handlers. It need not
      // flush stdio buffers either, hence the explicit flush before it.
      std::_Exit(1);
    }
    handle_run_event(RunEvent::ready, run_event_operations(app));
  });
  // Blocks until the loop ends; its result becomes the exit code of the process.
  const int code = app.run();
  // The loop has ended; the windows still exist until the application object goes.
  handle_run_event(RunEvent::exit_requested, run_event_operations(app));
  // Raised after exit_requested and before the return, while the application its operations refer
  // to is still alive.
  handle_run_event(RunEvent::exit, run_event_operations(app));
  return code;
}

}  // namespace tolvek::app

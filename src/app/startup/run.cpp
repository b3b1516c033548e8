#include "app/startup/run.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account_services.hpp"
#include "app/command_table.hpp"
#include "app/context_services.hpp"
#include "app/credential_removal.hpp"
#include "app/modes/stealth.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "app/startup/crash_reporting.hpp"
#include "app/startup/exit_saves.hpp"
#include "app/startup/generated_context.hpp"
#include "app/startup/quit_signals.hpp"
#include "app/startup/run_events.hpp"
#include "app/startup/second_starts.hpp"
#include "app/startup/setup_stages.hpp"
#include "app/startup/startup_operations.hpp"
#include "app/startup/startup_trace.hpp"
#include "app/startup/test_hooks.hpp"
#include "app/startup/voice_hooks.hpp"
#include "app/startup/webview_runtime_check.hpp"
#include "app/update_services.hpp"
#include "app/telemetry/watchdog_host.hpp"
#include "app/windows/window_presentation.hpp"
#include "app/windows/workspace_early_answers.hpp"
#include "autopilot/analysis_context.hpp"
#include "autopilot/capture_warm_up.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "context/context.hpp"
#include "deferred_libraries/loading.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "diagnostics/crash_envelope.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/startup.hpp"
#include "documents/context_file_picker.hpp"
#include "http/trust_store.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/deep_links.hpp"
#include "providers/providers.hpp"
#include "runtime/main_thread.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/settings/settings_store.hpp"
#include "voice/session/listen_timing.hpp"
#include "voice/demo/voice_demo_commands.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::app {
int run(int argc, char** argv) {
  diagnostics::mark_process_start();
  // Only the first argument chooses a role, by exact comparison.
  if (argc > 1 && std::strcmp(argv[1], "--remove-stored-credentials") == 0) return run_credential_removal();

  // A second start hands its arguments to the running instance, which brings its workspace back.
  // The check comes before anything else is built, so that the hand-over is quick and needs no
  // display.
  config::GeneratedContext context = create_generated_context();
  // Crash reports trust the authorities that every other connection shares, parsed once per process.
  diagnostics::install_crash_upload_trust([](void* ssl_ctx) { return http::install_shared_trust(ssl_ctx, {}); });
  // The crash-reporter process is this program started by itself: it serves the application and
  // ends there, before anything of the application is built.
  const auto crash_client = diagnostics::crash_client_options(crash_client_settings(context.config.version), argc, argv);
  diagnostics::run_crash_reporter_process(argc, argv);
  // Test builds only (a no-op elsewhere): the local fakes that end-to-end tests point the program at.
  if (auto hooked = apply_test_hooks(context); !hooked) {
    // Before set-up, so no report client yet: a note on standard error.
    diagnostics::log_note("error while running Tolvek: {}", hooked.error());
    return 1;
  }
  auto second_starts = std::make_shared<SecondStarts>();
  InstanceClaim instance = claim_single_instance(context.config.identifier, argc, argv, second_starts);
  if (instance.handed_over) return 0;
  if (!instance.refused.empty()) {
    diagnostics::write_standard_error_line(instance.refused);
    return 1;
  }
  // This start's own deep links are handled once set-up has registered deep-link handling.
  platform::remember_start_links(std::vector<std::string>(argv, argv + argc));

  if (!gtk_init_check(&argc, &argv)) {
    diagnostics::write_standard_error_line("Tolvek needs a graphical display (X11): DISPLAY is not usable.");
    return 1;
  }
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
  // Made once the main loop has ended, and gone only after the application object (see below).
  std::optional<runtime::MainContextHold> after_loop;
  desktop::App app(std::move(context), options);
  const SecondStartsAttachment second_starts_reach_app(second_starts, app);
  // Logout, shutdown or a terminal's Ctrl+C end the program as Quit does.
  const QuitSignals quit_signals([&app] { app.exit(0); });

  // What the platform set-up and the sessions store's clean-up need of the cloud actions, which sit
  // above them: in place before anything reads the sessions.
  cloud_actions::install_cloud_action_hooks();
  // The same for Listen: the sessions store deletes transcripts through it, and its voice actions
  // run through the cloud actions.
  const VoiceHooksAttachment voice_hooks(app);

  // As the only instance, before any store writes: what an earlier run's cut-short writes left.
  if (instance.server) remove_stale_temporaries(app);

  desktop::add_core_framework_commands(app);
  if (auto plugins = desktop::add_framework_plugins(app); !plugins) {
    diagnostics::write_standard_error_line(fmt::format("error while running Tolvek: {}", plugins.error()));
    return 1;
  }
  // The managed objects, each created just before it is registered.
  app.manage(store::make_sessions_store(app, signed_in_account_reader(app)));
  install_project_access_check(app);
  app.manage(std::make_shared<store::SettingsStore>());
  providers::start_byok_store(app);
  install_context_document_services();
  install_sign_out_hooks();
  app.manage(std::make_shared<context::ContextPresetsStore>());
  {
    auto capture_store = autopilot::make_autopilot_store(app);
    capture_store->window_hooks = {stealth_requested_by_settings, set_window_cloaked};
    app.manage(std::move(capture_store));
  }
  app.manage(std::make_shared<autopilot::PerformanceLog>(
      autopilot::process_performance_facts(app.context().config.version),
      autopilot::blocking_scheduler(app.blocking().executor())));
  app.manage(settings_window_hooks());
  app.manage(std::make_shared<OnboardingStore>());
  app.manage(std::make_shared<documents::PickedFiles>());
  install_update_services(app);
  app.manage(voice::new_voice_store());
  // The Listen demo is prepared against the project's answer context, made as for a demo answer.
  app.manage(voice::new_demo_store([](const desktop::App& a, std::string_view project_id) {
    return autopilot::build_voice_answer_context(a, project_id, "", true, {});
  }));
  voice::set_listen_performance_recorder(autopilot::record_ai_request_performance);
  // Once the workspace is on screen, the first capture's one-time costs are paid in the background.
  set_workspace_shown_hook([&app] { autopilot::warm_capture_path(app); });
  if (Status added = app.add_commands(program_command_entries()); !added) {
    diagnostics::write_standard_error_line(fmt::format("error while running Tolvek: {}", added.error()));
    return 1;
  }

  // Building the application creates the windows of the configuration; the workspace stays hidden
  // until set-up has prepared it.
  for (const auto& window_config : app.context().config.windows) {
    if (!window_config.create) continue;
    auto window = app.create_window(window_config);
    if (!window) {
      record_webview_error(window.error());
      if (window_config.label == "main") continue;  // set-up reports the missing main window
      diagnostics::write_standard_error_line(fmt::format("error while running Tolvek: {}", window.error()));
      return 1;
    }
    attach_window_hooks(app, **window);
  }
  watch_system_theme(app);

  record_startup_trace_step("crash_reporter");
  diagnostics::attach_crash_reporter();
  crash_for_test_if_requested(argc, argv);

  // Set-up runs once the event loop is running, before anything else sees it ready.
  desktop::post_to_main([&app] {
    if (auto set_up = run_setup_stages(setup_operations(app)); !set_up) {
      diagnostics::write_standard_error_line(fmt::format("Failed to setup app: {}", set_up.error()));
      std::_Exit(1);
    }
    // The libraries that requests and documents need are loaded on a thread of their own while the
    // workspace's web process starts. Sooner, they held back the loading that WebKitGTK and GTK do
    // on this thread (modules, the window's first realisation), which waits for the same lock.
    deferred_libraries::load_deferred_libraries_ahead();
    // Set-up has loaded what they are read from; the page's document is asked for a good while later.
    prepare_workspace_early_answers(app);
    handle_run_event(RunEvent::ready, run_event_operations(app));
  });
  const int code = app.run();
  // The windows stay on screen until the application object goes: this thread keeps the main
  // context until then, so that a capture still running has them hidden (the saves below and the
  // App's end serve its request) instead of taking the ended loop to mean that they are gone.
  after_loop.emplace();
  mark_event_loop_ended();
  // The program is leaving: later starts no longer hand over to it but wait to start afresh.
  if (instance.server) desktop::stop_handing_over(*instance.server);
  // The loop has ended; the windows still exist until the application object goes, so the pages
  // can still save what they hold.
  let_pages_save_before_exit(app);
  handle_run_event(RunEvent::exit_requested, run_event_operations(app));
  handle_run_event(RunEvent::exit, run_event_operations(app));
  // Nothing is forwarded to the crash reporter any more; the client closes when the guard goes.
  (void)diagnostics::take_crash_reporter_handle();
  return code;
}

}  // namespace tolvek::app

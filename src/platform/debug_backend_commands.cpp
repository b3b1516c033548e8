/*
 * Reports which backend this run uses and switches it by recording a choice and restarting. The
 * managed store tells what is selected now, and a fresh read of the hand-off file tells whether
 * the local backend can be chosen. A switch does not alter the running store: the choice goes to
 * the application data directory and the program starts again. Both commands first ask
 * debug_commands_available(), so where that is false nothing is read or written.
 */
#include "platform/debug_backend_commands.hpp"

#include <unistd.h>

#include <string>

#include "base/installed_slot.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/log.hpp"
#include "os/restart_after_exit.hpp"
#include "platform/command_args.hpp"
#include "platform/local_backend.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {
namespace {

// While a function is installed here, restart_program calls it and does nothing else, not even
// exit.
base::InstalledSlot<std::function<void(desktop::App&)>> restart_override;

// The status of this run: the backend chosen at start-up (a switch restarts), and whether a local
// backend has left its hand-off now.
records::BackendStatus current_status(const desktop::App& app) {
  records::BackendStatus status;
  auto store = app.managed<PlatformStore>();
  if (store && store->local_backend) {
    status.selected = records::Backend::local;
    status.local_active = true;
  }
  // Reads the file on every call, so the answer can change during a run while the selected backend
  // cannot. Without a state directory the field keeps its default.
  if (auto dir = local_platform_state_dir()) status.local_available = read_local_backend_handoff(*dir / kHandoffFile).has_value();
  return status;
}

void status_command(desktop::CommandCall& call, desktop::NoArgs) {
  if (!debug_commands_available() || !call.app) return call.reply.succeed(records::backend_status_response(std::nullopt));
  call.reply.succeed(records::backend_status_response(current_status(*call.app)));
}

void switch_command(desktop::CommandCall& call, BackendSwitchArgs args) {
  if (!debug_commands_available()) return call.reply.fail(kDebugBuildsOnly);
  desktop::App* app = call.app;
  const records::Backend wanted = args.backend;
  // Captures copies of the pointer and the wanted backend, not references to call or args, because
  // the job runs on another thread after this function may have returned.
  desktop::answer_from_blocking_task(call, [app, wanted]() -> Status {
    const records::BackendStatus now = current_status(*app);
    // Checked before anything is written, so a refusal leaves the recorded choice as it was. Going
    // back to the hosted backend needs no such check.
    if (wanted == records::Backend::local && !now.local_available) return fail(std::string(kLocalBackendUnavailable));
    const std::filesystem::path dir = TRY(app->app_data_dir());
    // Must come before the restart, which would otherwise end the program without the new choice
    // on disk. A failed write returns here and the program keeps running.
    TRY(write_backend_choice(dir, wanted));
    // Choosing the backend already in use still records it but does not restart.
    if (wanted != now.selected) restart_program(*app);
    return {};
  });
}

}  // namespace

void restart_program(desktop::App& app) {
  if (const auto restart = restart_override.get()) return restart(app);
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // The tests run in order: the helper is started only when the program's path could be read and
  // the arguments are known, and the log line is written only when starting it failed.
  if (!error && !os::own_arguments().empty() && !os::start_after_this_process(program, "tolvek-restart"))
    TOLVEK_LOG_DIAGNOSTIC("The program could not start itself again after the backend switch");
  // Reached whether or not the new start could be arranged. The helper waits for this process to
  // go away, so without the exit it would never start the program.
  app.exit(0);
}

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_program_restart_for_testing(std::function<void(desktop::App&)> restart) {
  restart_override.install(std::move(restart));
}
#endif

std::vector<desktop::CommandEntry> debug_backend_commands() {
  return {
      desktop::declare<desktop::NoArgs, std::optional<records::BackendStatus>>("debug_backend_status",
                                                                              desktop::RunKind::sync, status_command),
      desktop::declare<BackendSwitchArgs, desktop::NoAnswer>("debug_backend_switch", desktop::RunKind::async,
                                                             switch_command),
  };
}

}  // namespace tolvek::platform

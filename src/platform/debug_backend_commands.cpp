#include "platform/debug_backend_commands.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/log.hpp"
#include "platform/command_args.hpp"
#include "platform/local_backend.hpp"
#include "platform/store.hpp"

extern char** environ;

namespace tolvek::platform {
namespace {

std::mutex restart_mutex;
std::function<void(desktop::App&)> restart_override;

// The status of this run: the backend chosen at start-up (a switch restarts), and whether a local
// backend has left its hand-off now.
records::BackendStatus current_status(const desktop::App& app) {
  records::BackendStatus status;
  auto store = app.store<PlatformStore>();
  if (store && store->local_backend) {
    status.selected = records::Backend::local;
    status.local_active = true;
  }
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
  desktop::answer_from_blocking_task(call, [app, wanted]() -> Status {
    const records::BackendStatus now = current_status(*app);
    if (wanted == records::Backend::local && !now.local_available) return fail(std::string(kLocalBackendUnavailable));
    const std::filesystem::path dir = TRY(app->app_data_dir());
    TRY(write_backend_choice(dir, wanted));
    if (wanted != now.selected) restart_program(*app);
    return {};
  });
}

// The arguments this process was started with, from the kernel's copy.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void restart_program(desktop::App& app) {
  {
    std::lock_guard lock(restart_mutex);
    if (restart_override) return restart_override(app);
  }
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  std::vector<std::string> args = own_arguments();
  if (!error && !args.empty()) {
    // A waiting shell starts the program again once this process has gone (the single-instance lock
    // would otherwise hand the new start to this one). Everything reaches it as arguments, none of
    // it as script text.
    std::vector<std::string> argv{"/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"",
                                  "tolvek-restart", std::to_string(::getpid()), program.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, raw.data(), environ) != 0)
      TOLVEK_LOG_DIAGNOSTIC("The program could not start itself again after the backend switch");
    posix_spawnattr_destroy(&attributes);
  }
  app.exit(0);
}

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_program_restart_for_testing(std::function<void(desktop::App&)> restart) {
  std::lock_guard lock(restart_mutex);
  restart_override = std::move(restart);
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

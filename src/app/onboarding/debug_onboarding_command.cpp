/*
 * Registers a command that overwrites the onboarding progress with a default-constructed record.
 * The handler settles the build check and the store lookup first, then leaves locking, saving and
 * the answer to a blocking task.
 */
#include "app/onboarding/debug_onboarding_command.hpp"

#include "app/onboarding/onboarding_store.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "platform/debug_backend_commands.hpp"
#include "platform/local_backend.hpp"

namespace tolvek::app {
namespace {

void reset_command(desktop::CommandCall& call, desktop::NoArgs) {
  // A release build consults neither the application nor the store.
  if (!platform::debug_commands_available()) return call.reply.fail(platform::kOnlyInDebugBuilds);
  auto store = desktop::managed_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  // The task can outlast this handler, so it captures the application and store handles by value.
  desktop::answer_from_blocking_task(call, [app = call.app, s = *store]() -> Result<desktop::JsonText> {
    // The guard lives until the lambda returns, so the save happens under the file lock. If
    // locking fails, TRY leaves before anything is saved.
    auto guard = TRY(s->file_lock.lock());
    const records::Progress initial{};
    TRY(save_onboarding_and_notify(*app, initial));
    return desktop::JsonText{records::onboarding_progress_response(initial)};
  });
}

}  // namespace

std::vector<desktop::CommandEntry> debug_onboarding_commands() {
  return {desktop::declare<desktop::NoArgs, records::Progress>("debug_reset_onboarding", desktop::RunKind::async,
                                                                reset_command)};
}

}  // namespace tolvek::app

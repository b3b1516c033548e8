/*
 * Connects the settings store to the command table that the page calls. The load handler answers
 * directly, while save and reset check for the store and then pass a closure to a blocking task.
 * Snapshots of all three go through snapshot_text, which turns them into the JSON reply or an
 * error. The save and reset work runs inside run_task, so an exception there comes back as a
 * failed result.
 */
#include "store/settings/settings_commands.hpp"

#include <exception>

#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "records/onboarding.hpp"
#include "runtime/task.hpp"
#include "store/settings/command_args.hpp"
#include "store/settings/date_time_preferences.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::store {
namespace {

using desktop::CommandCall;
using records::SettingsSnapshot;

constexpr std::string_view kStoreType = "SettingsStore";

Result<desktop::JsonText> snapshot_text(const Result<SettingsSnapshot>& snapshot) {
  if (!snapshot) return fail(snapshot.error());
  // A snapshot that cannot be turned into response text returns its own error from here, so the
  // page sees it like a failed store call.
  auto body = TRY(settings_snapshot_response(*snapshot));
  return desktop::JsonText{std::move(body)};
}

void answer_snapshot(CommandCall& call, const Result<SettingsSnapshot>& snapshot) {
  desktop::answer_outcome(call.reply, snapshot_text(snapshot));
}

// Runs the routine once on the calling thread; an exception becomes the error text of a failed task.
template <typename F>
Result<SettingsSnapshot> run_task(F&& routine) {
  try {
    // An error result of the routine passes through unchanged; only a thrown exception is
    // described anew.
    return routine();
  } catch (...) {
    return fail(runtime::describe_task_failure(std::current_exception()));
  }
}

}  // namespace

Result<SettingsSnapshot> save_settings_state_task(desktop::App& app, SettingsPatch patch) {
  // Capturing by reference is enough because run_task calls the routine before it returns.
  return run_task([&] { return settings_store_save_patch(app, patch); });
}

Result<SettingsSnapshot> reset_settings_state_task(desktop::App& app) {
  return run_task([&] { return settings_store_reset(app); });
}

std::vector<desktop::CommandEntry> settings_commands() {
  return {
      desktop::declare<desktop::NoArgs, SettingsSnapshot>(
          "load_settings_state", desktop::RunKind::sync,
          [](CommandCall& call, desktop::NoArgs) {
            auto store = desktop::managed_arg<SettingsStore>(call, call.name, "store", kStoreType);
            if (!store) return call.reply.fail(store.error());
            answer_snapshot(call, settings_store_load_state(*call.app, **store));
          }),
      // The patch is read before the store is looked up: a malformed patch is the page's fault
      // whatever state the program is in.
      desktop::declare<SaveSettingsArgs, SettingsSnapshot>(
          "save_settings_state", desktop::RunKind::async,
          [](CommandCall& call, SaveSettingsArgs args) {
            // The store is looked up only to refuse the call when it is missing; the task itself
            // works through the App.
            auto store = desktop::managed_arg<SettingsStore>(call, call.name, "store", kStoreType);
            if (!store) return call.reply.fail(store.error());
            // The closure owns the patch because it may run after this handler has returned. It is
            // mutable so that the patch can be moved out, which makes it good for one run.
            desktop::answer_from_blocking_task(call, [app = call.app, patch = std::move(args.patch)]() mutable {
              return snapshot_text(save_settings_state_task(*app, std::move(patch)));
            });
          }),
      desktop::declare<desktop::NoArgs, SettingsSnapshot>(
          "reset_settings_state", desktop::RunKind::async,
          [](CommandCall& call, desktop::NoArgs) {
            auto store = desktop::managed_arg<SettingsStore>(call, call.name, "store", kStoreType);
            if (!store) return call.reply.fail(store.error());
            desktop::answer_from_blocking_task(
                call, [app = call.app] { return snapshot_text(reset_settings_state_task(*app)); });
          }),
      desktop::declare<desktop::NoArgs, records::DateTimePreferences>(
          "system_date_time_preferences", desktop::RunKind::sync,
          [](CommandCall& call, desktop::NoArgs) {
            // Needs no store and has no error path: unknown preferences are simply unset in the
            // record.
            call.reply.succeed_json_text(records::date_time_preferences_to_json(date_time_preferences()));
          }),
  };
}

}  // namespace tolvek::store

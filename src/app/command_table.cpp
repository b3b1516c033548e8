/*
 * Builds the table of commands as one flat vector, by calling each subsystem's list function and
 * moving its entries onto the end. The table for pages starts from the program's table and adds
 * the answer-link commands, so a list added to the program's table reaches both. Nothing is
 * cached: each call builds the entries again, and the caller owns the result.
 */
#include "app/command_table.hpp"
#include "app/listen_services.hpp"

#include <boost/json/value.hpp>

#include <iterator>

#include "app/modes/modes_commands.hpp"
#include "app/onboarding/debug_onboarding_command.hpp"
#include "app/onboarding/onboarding_permissions.hpp"
#include "app/telemetry/telemetry_commands.hpp"
#include "app/windows/window_commands.hpp"
#include "app_updates/app_updates.hpp"
#include "autopilot/commands/autopilot_commands.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/voice_recovery/voice_recovery.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/plugins/autostart.hpp"
#include "desktop/plugins/opener.hpp"
#include "documents/documents_commands.hpp"
#include "platform/account_commands.hpp"
#include "platform/debug_backend_commands.hpp"
#include "providers/providers.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/settings/settings_commands.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/demo/voice_demo_commands.hpp"

namespace tolvek::app {
namespace {

// Takes the list by value, so a temporary returned by a subsystem is moved in and its entries can
// then be moved out one by one, keeping their order.
void append(std::vector<desktop::CommandEntry>& into, std::vector<desktop::CommandEntry> entries) {
  into.insert(into.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

}  // namespace

std::vector<desktop::CommandEntry> shell_commands() {
  return {
      // Answers at once; the run loop's exit path does the rest after the loop has ended.
      desktop::declare<desktop::NoArgs, desktop::NoAnswer>("quit_app", desktop::RunKind::sync,
                                                           [](desktop::CommandCall& call, desktop::NoArgs) {
                                                             // A call may carry no app; the exit request is then
                                                             // skipped and the command still answers success.
                                                             if (call.app) call.app->exit(0);
                                                             // The answer is given after the exit request, so
                                                             // this relies on exit returning here instead of
                                                             // ending the process.
                                                             call.reply.succeed(nullptr);
                                                           }),
  };
}

std::vector<desktop::CommandEntry> program_command_entries() {
  std::vector<desktop::CommandEntry> entries;
  append(entries, shell_commands());
  append(entries, window_commands());
  append(entries, modes_commands());
  append(entries, onboarding_permission_commands());
  append(entries, desktop::launch_at_login_commands());
  append(entries, store::settings_commands());
  append(entries, store::sessions_commands());
  append(entries, providers::provider_commands());
  append(entries, documents::documents_commands());
  append(entries, context::context_commands());
  append(entries, cloud_actions::cloud_action_commands());
  append(entries, cloud_actions::cloud_voice_commands());
  append(entries, platform::account_commands());
  append(entries, autopilot::autopilot_commands());
  append(entries, platform::debug_backend_commands());
  append(entries, debug_onboarding_commands());
  append(entries, app_updates::update_commands());
  append(entries, voice::voice_commands());
  append(entries, voice::voice_demo_commands());
  // The Listen commands take their services as an argument, so listen_start_services runs each
  // time the table is built.
  append(entries, voice::listen_commands(listen_start_services()));
  append(entries, telemetry_commands());
  return entries;
}

std::vector<desktop::CommandEntry> page_command_entries() {
  std::vector<desktop::CommandEntry> entries = program_command_entries();
  // Added here and not in the program's table, because the framework registers these itself.
  append(entries, desktop::answer_link_commands());
  return entries;
}

}  // namespace tolvek::app

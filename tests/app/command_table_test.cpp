// The program's command table: every registered name is one of the front end's commands, with the
// run kind the front end relies on. Which commands are registered the page learns from the table
// itself (the build writes it into the page's command contract).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/command_table.hpp"

namespace {

using tolvek::desktop::RunKind;

// One row of the list below, which is written out by hand here and so gives the registered table
// something independent to be compared with.
struct Expected {
  // A view, not a copy. It stays valid because the rows are built from string literals, which live
  // as long as the program.
  std::string_view name;
  // Compared exactly with the registered entry, so changing how a command runs means changing its
  // row here as well.
  RunKind run;
};

// Every command the front end may call, with how it runs.
constexpr Expected all_commands[] = {
    {"open_settings_window", RunKind::async},
    {"open_account_settings_window", RunKind::async},
    {"open_about_window", RunKind::async},
    {"prepare_auxiliary_window", RunKind::sync},
    {"present_workspace_window", RunKind::sync},
    {"reveal_workspace_window", RunKind::sync},
    {"present_auxiliary_window", RunKind::sync},
    {"reveal_auxiliary_window", RunKind::sync},
    {"toggle_workspace_window", RunKind::sync},
    {"toggle_workspace_pin", RunKind::async},
    {"quit_app", RunKind::sync},
    {"set_workspace_menu_authenticated", RunKind::sync},
    {"app_status", RunKind::sync},
    {"set_workspace_focus_mode", RunKind::sync},
    {"set_workspace_focus_theme", RunKind::sync},
    {"set_workspace_focus_appearance", RunKind::sync},
    {"get_workspace_focus_mode", RunKind::sync},
    {"fade_workspace_window", RunKind::sync},
    {"set_launch_at_login", RunKind::sync},
    {"get_launch_at_login", RunKind::sync},
    {"onboarding_progress", RunKind::sync},
    {"onboarding_navigate", RunKind::async},
    {"onboarding_complete", RunKind::async},
    {"onboarding_permissions", RunKind::async},
    {"onboarding_open_permission", RunKind::async},
    {"onboarding_request_permission", RunKind::async},
    {"load_settings_state", RunKind::sync},
    {"save_settings_state", RunKind::async},
    {"reset_settings_state", RunKind::async},
    {"system_date_time_preferences", RunKind::sync},
    {"initialize_sessions_state", RunKind::async},
    {"select_active_session", RunKind::async},
    {"apply_sessions_mutations", RunKind::async},
    {"byok_settings", RunKind::async},
    {"byok_save_api_key", RunKind::async},
    {"byok_remove_api_key", RunKind::async},
    {"byok_list_models", RunKind::async},
    {"byok_select_provider", RunKind::async},
    {"byok_select_model", RunKind::async},
    {"byok_select_reasoning_effort", RunKind::async},
    {"byok_save_api_base_url", RunKind::async},
    {"ai_routing_settings", RunKind::async},
    {"ai_routing_save", RunKind::async},
    {"autopilot_prepare", RunKind::async},
    {"autopilot_status", RunKind::async},
    {"autopilot_capture_content", RunKind::async},
    {"autopilot_answer_capture", RunKind::async},
    {"autopilot_regenerate_answer", RunKind::async},
    {"autopilot_regeneration_input", RunKind::async},
    {"autopilot_cloud_input", RunKind::async},
    {"autopilot_cloud_result", RunKind::sync},
    {"autopilot_cancel_analysis", RunKind::sync},
    {"context_presets_list", RunKind::async},
    {"context_preset_create_empty", RunKind::async},
    {"context_preset_duplicate", RunKind::async},
    {"context_preset_rename", RunKind::async},
    {"context_preset_delete", RunKind::async},
    {"context_preset_apply", RunKind::async},
    {"context_preset_save_current", RunKind::async},
    {"context_preset_set_mode", RunKind::async},
    {"context_preset_set_response_length", RunKind::async},
    {"context_preset_set_language", RunKind::async},
    {"context_preset_set_instructions", RunKind::async},
    {"context_preset_set_job", RunKind::async},
    {"context_preset_add_material", RunKind::async},
    {"context_preset_remove_material", RunKind::async},
    {"project_context_status", RunKind::async},
    {"project_context_set_mode", RunKind::async},
    {"project_context_set_response_length", RunKind::async},
    {"project_context_set_language", RunKind::async},
    {"project_context_set_instructions", RunKind::async},
    {"project_context_set_job", RunKind::async},
    {"project_context_add_material", RunKind::async},
    {"project_context_remove_material", RunKind::async},
    {"project_context_detach_preset", RunKind::async},
    {"project_context_clone", RunKind::async},
    {"project_context_discard", RunKind::async},
    {"context_files_pick", RunKind::async},
    {"context_file_read", RunKind::async},
    {"job_import", RunKind::async},
    {"account_sign_in", RunKind::async},
    {"account_login_status", RunKind::async},
    {"account_cancel_login", RunKind::async},
    {"account_send_otp", RunKind::async},
    {"account_verify_otp", RunKind::async},
    {"account_session", RunKind::async},
    {"account_me", RunKind::async},
    {"account_cached", RunKind::async},
    {"account_local_history_owner", RunKind::async},
    {"account_logout", RunKind::async},
    {"account_update_email_locale", RunKind::async},
    {"account_identity_status", RunKind::async},
    {"account_link_identity", RunKind::async},
    {"account_change_email", RunKind::async},
    {"account_confirm_email", RunKind::async},
    {"account_deletion_code", RunKind::async},
    {"account_confirm_deletion", RunKind::async},
    {"account_deletion_status", RunKind::async},
    {"account_dismiss_deletion", RunKind::async},
    {"cloud_action_start", RunKind::async},
    {"cloud_action_get", RunKind::async},
    {"cloud_action_cancel", RunKind::async},
    {"cloud_voice_pending", RunKind::async},
    {"cloud_voice_acknowledge", RunKind::async},
    {"voice_start", RunKind::async},
    {"voice_stop", RunKind::async},
    {"voice_status", RunKind::async},
    {"voice_finish_current_answer", RunKind::async},
    {"voice_demo_catalog", RunKind::async},
    {"voice_demo_prepare", RunKind::async},
    {"voice_demo_play", RunKind::async},
    {"voice_demo_cancel", RunKind::sync},
    {"check_for_update", RunKind::async},
    {"download_update", RunKind::async},
    {"restart_to_update", RunKind::async},
    {"telemetry_snapshot", RunKind::direct},
    {"telemetry_configuration", RunKind::direct},
    {"telemetry_heartbeat", RunKind::async},
    {"debug_backend_status", RunKind::sync},
    {"debug_backend_switch", RunKind::async},
    {"debug_reset_onboarding", RunKind::async},
};

// Turns the list into a map for lookup by name. The returned map holds views of the literals, not
// of anything local, so it can safely be passed out of the function.
std::map<std::string_view, RunKind> expected_by_name() {
  std::map<std::string_view, RunKind> out;
  // emplace leaves an existing key alone, so a repeated name is dropped silently and the first
  // row's run kind wins. The map then ends up smaller than the list, which is what the test uses
  // to notice the repeat.
  for (const auto& c : all_commands) out.emplace(c.name, c.run);
  return out;
}

// The comparison goes one way: each registered entry must be in the list with the same run kind,
// but a listed name that is not registered does not fail. A new command therefore needs a row in
// the list before this test accepts it.
TEST(CommandTable, RegisteredEntriesAreKnownNamesWithTheirRunKindAndABody) {
  const auto by_name = expected_by_name();
  // Compares distinct names with rows: if one name stood in two rows, the map would have one
  // element fewer than the array. The check is not fatal, so the registered entries are still
  // examined after it fails.
  EXPECT_EQ(by_name.size(), std::size(all_commands)) << "a name is listed twice";
  // Kept in a variable because it is used twice: to build the table, and then to walk the same
  // entries and compare them with the list.
  const auto entries = tolvek::app::program_command_entries();
  // The table refuses a name registered twice, so building it is the check.
  const tolvek::desktop::CommandTable table(entries);
  // Failures inside the loop do not end the test, so a single run reports all the entries that
  // disagree with the list.
  for (const auto& entry : entries) {
    // A lookup with find rather than operator[], which would insert a missing name with a default
    // run kind and so hide an unknown command. The map is const, so operator[] would not compile
    // anyway.
    auto it = by_name.find(entry.name);
    // Has to come before the run kind is compared, because the end iterator must not be
    // dereferenced.
    if (it == by_name.end()) {
      ADD_FAILURE() << entry.name << " is not a command of the front end";
      // Goes on to the next entry, as an unknown name has no expected run kind to compare with.
      continue;
    }
    // For example, an entry named "quit_app" must be sync and "telemetry_snapshot" must be direct;
    // async in either place fails with the command's name in the message.
    EXPECT_EQ(entry.run, it->second) << entry.name << " runs the wrong way";
    // Asks the built table rather than the entry list, so it checks that the table's own lookup
    // leads from a name to the entry of that same name and not to a neighbour.
    EXPECT_EQ(table.find(entry.name)->name, entry.name);
  }
}

}  // namespace

/*
 * Converts the settings, whole or one section at a time, between structs and JSON, and builds the
 * snapshot that adds a revision. The conversions follow the field tables in the header, so key
 * names and required keys are decided there.
 */
#include "records/settings.hpp"

namespace tolvek::records {

// Also initialises ApplicationSettings::language, so a freshly built struct and a section read
// without the key agree.
std::string default_language_auto() { return "auto"; }
std::string default_system_value() { return "system"; }

SettingsSnapshot settings_snapshot(const SettingsState& state, std::uint64_t revision) {
  // The values fill SettingsSnapshot by position, so this order must follow its member
  // declarations. They are copies: later changes to `state` do not reach the snapshot.
  return {state.focus_mode, state.application, state.prompter, state.shortcuts, revision};
}

Result<SettingsState> settings_state_parse(std::string_view text) { return json::from_text<SettingsState>(text); }
Result<SettingsState> settings_state_from_value(const boost::json::value& value) {
  return json::from_value<SettingsState>(value);
}
boost::json::value settings_state_to_value(const SettingsState& state) { return json::to_value(state); }
std::string settings_sections_to_json(const SettingsState& state) {
  return json::to_text(state, json::Style::indented);
}
// Takes the snapshot despite its name, so this text includes the revision, which
// settings_sections_to_json leaves out.
std::string settings_state_to_json(const SettingsSnapshot& snapshot) { return json::to_text(snapshot); }

Result<FocusModeSettings> focus_mode_settings_from_value(const boost::json::value& value) {
  return json::from_value<FocusModeSettings>(value);
}
boost::json::value focus_mode_settings_to_value(const FocusModeSettings& section) {
  return json::to_value(section);
}
Result<ApplicationSettings> application_settings_from_value(const boost::json::value& value) {
  return json::from_value<ApplicationSettings>(value);
}
boost::json::value application_settings_to_value(const ApplicationSettings& section) {
  return json::to_value(section);
}
Result<PrompterSettings> prompter_settings_from_value(const boost::json::value& value) {
  return json::from_value<PrompterSettings>(value);
}
boost::json::value prompter_settings_to_value(const PrompterSettings& section) { return json::to_value(section); }

}  // namespace tolvek::records
